// The reply and forward header search: a table of bodies as the clients write them (plain and
// HTML), each with the place a signature must go (marked "|" in the text), the earliest of
// several headers, texts that hold no header, and the administrator's markers and patterns.
#include "emailmime/reply_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bench/reply_history.h"
#include "emailmime/charset.h"
#include "emailmime/cpu.h"
#include "emailmime/header_block.h"
#include "emailmime/marker_automaton.h"
#include "emailmime/mime_scan.h"
#include "emailmime/reply_tables.h"
#include "platform/testing/corpus.h"

namespace emailmime {
namespace {

// The body with the "|" removed, and where it stood (-1 without one).
struct Marked {
  std::u16string text;
  int32_t at = -1;
};
Marked Mark(std::u16string_view s) {
  Marked m;
  for (char16_t c : s) {
    if (c == u'|') {
      m.at = static_cast<int32_t>(m.text.size());
    } else {
      m.text += c;
    }
  }
  return m;
}

struct Case {
  const char* what;
  BodyKind kind;
  std::u16string_view body;
};

void ExpectCases(std::span<const Case> cases, const ReplyMarkers& markers, bool memo = false) {
  for (const Case& c : cases) {
    const Marked m = Mark(c.body);
    EXPECT_EQ(FindReplyHeader(m.text, c.kind, markers, memo), m.at) << c.what;
  }
}

constexpr BodyKind kP = BodyKind::kPlain;
constexpr BodyKind kH = BodyKind::kHtml;

// The narrower loops are what the second and third runs of these tests are for (see cpu.h): a
// setting that did not take would have them test the widest forms again.
TEST(CpuFeatures, TheEnvironmentNarrowsTheLoops) {
  const char* env = std::getenv(kCpuBaselineVariable);
  const std::string narrower = env == nullptr ? "" : env;
  if (narrower.empty() || narrower == "0") {
    EXPECT_EQ(HaveAvx2(), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(HaveSsse3(), __builtin_cpu_supports("ssse3") != 0);
  } else {
    EXPECT_FALSE(HaveAvx2());
    EXPECT_EQ(HaveSsse3(), narrower == "ssse3" && __builtin_cpu_supports("ssse3") != 0);
  }
}

TEST(ReplySearch, FindsTheHeadersOfTheClients) {
  const Case cases[] = {
      {"no header", kP, u"Hello,\r\nsee you on Monday at 10:00.\r\nAnn\r\n"},
      {"on ... wrote", kP,
       u"Thanks!\r\n\r\n|On Mon, 4 May 2024 at 10:12, Ann <ann@x.example> wrote:\r\n> hi\r\n"},
      {"quoted attribution with dashes", kP, u"ok\n|--- On Tue, 3/5/19, Bob <b@y> wrote:\n> x\n"},
      {"wrapped attribution", kP,
       u"Sure.\n\n|On Thu, Mar 21, 2019 at 6:26 PM Annabelle "
       u"Longname-Smith\n<annabelle@example.org> wrote:\n> q\n"},
      {"a later 'On' line is tried too", kP,
       u"On second thought, no.\nOn the other hand maybe.\n|On 2 June 2021, Ann wrote:\n> x\n"},
      {"german", kP, u"Gerne.\n|Am 17.03.2021 um 09:12 schrieb Jörg Müller <j@m.de>:\n> x\n"},
      {"french", kP, u"Oui.\n|Le 5 avr. 2022 à 14:03, Claire <c@d.fr> a écrit :\n> x\n"},
      {"outlook original message", kP,
       u"See below.\r\n\r\n|-----Original Message-----\r\nFrom: Ann\r\n"},
      {"outlook french", kP, u"Voir.\r\n|-----Message d'origine-----\r\nDe : Ann\r\n"},
      {"thunderbird forward", kP, u"FYI\n\n|-------- Forwarded Message --------\nSubject: x\n"},
      {"gmail forward", kP, u"fyi\n\n|---------- Forwarded message ---------\nFrom: Ann\n"},
      {"notes forwarded by", kP, u"fyi\n|----- Forwarded by Ann/Acme on 01/02/2003 -----\n"},
      {"apple forward", kP, u"fyi\n\n|Begin forwarded message:\n\nFrom: Ann\n"},
      {"from/sent block", kP,
       u"Noted.\r\n\r\n|From: Ann Smith [mailto:ann@x.example]\r\nSent: Monday, May 4, 2024 10:12 "
       u"AM\r\nTo: Bob\r\nSubject: Re: x\r\n"},
      {"from/date block in german", kP,
       u"Ok\n\n|Von: Ann\nGesendet: Montag, 4. Mai 2024 10:12\nAn: Bob\n"},
      {"chinese header block, full-width colons", kP,
       u"好的\r\n|发件人： Ann\r\n发送时间： 2024年5月4日 10:12\r\n"},
      {"a lone From: line is text", kP, u"From: the desk of Ann\nregards\n"},
      {"the earliest of two headers", kP,
       u"x\n|-----Original Message-----\nFrom: a\nSent: b\n-------- Forwarded Message --------\n"},
      {"case matters for separators", kP, u"x\n----- original message\n"},
      {"html on ... wrote in a div", kH,
       u"<html><body><div>Thanks</div>|<div>On Mon, May 4, 2024 at 10:12 AM Ann &lt;ann@x&gt; "
       u"wrote:<br></div><blockquote>q</blockquote></body></html>"},
      {"gmail quote container", kH,
       u"<div dir=\"ltr\">ok</div><br>|<div class=\"gmail_quote\"><div dir=\"ltr\" "
       u"class=\"gmail_attr\">On Mon wrote:</div></div>"},
      {"apple blockquote cite", kH,
       u"<body>Yes<br><div><br>|<blockquote type=\"cite\"><div>Le 5 avr. 2022 à 14:03, C a écrit "
       u":</div></blockquote></div></body>"},
      {"outlook border-top division", kH,
       u"<p>ok</p>|<div style='border:none;border-top:solid #E1E1E1 1.0pt;padding:3.0pt 0cm 0cm "
       u"0cm'><p><b>From:</b> Ann<br><b>Sent:</b> Monday</p></div>"},
      {"outlook header block in markup", kH,
       u"<p>ok</p>|<p><b>From:</b> Ann<br><b>Sent:</b> Monday, 4 May 2024<br><b>To:</b> Bob</p>"},
      {"yahoo quoted", kH,
       u"<div>ok</div>|<div id=\"yahoo_quoted_1234\" class=\"yahoo_quoted\">x</div>"},
      {"entity inside a separator", kH, u"<p>ok</p>|<p>-----Original&nbsp;Message-----</p>"},
      {"markers inside comments and styles do not count", kH,
       u"<style>/* -----Original Message----- */ div{border-top:solid #E1E1E1 1.0pt}</style>"
       u"<!-- Begin forwarded message: --><p>hi</p>"},
      {"a separator in an attribute is no visible text", kH,
       u"<p title=\"-----Original Message-----\">hi</p>"},
      {"line before a blockquote", kH,
       u"<p>ok</p>|<p>On 10 May 2023 6:35 AM, from ann@example.com</p><blockquote>q</blockquote>"},
  };
  ExpectCases(cases, ReplyMarkers());
}

TEST(ReplySearch, NotesReplyTableCountsOnlyOffMemos) {
  const Marked m =
      Mark(u"<p>ok</p>|<br>\r\n<br>\r\n<br>\r\n<table width=100%><tr><td>x</td></tr></table>");
  EXPECT_EQ(FindReplyHeader(m.text, kH, ReplyMarkers(), /*memo_form=*/false), m.at);
  EXPECT_EQ(FindReplyHeader(m.text, kH, ReplyMarkers(), /*memo_form=*/true), -1);
}

TEST(ReplySearch, AdministratorsMarkersAndPatterns) {
  const ReplyMarkers markers(
      {u"", u"   ", u"=== Antwort ===", u"#", u"ab", u">Reply above", u"\nMore below", u"end</p>\n",
       u"> Antwort", u"fine.\r\n>", u"\r\n>  Quote"},
      {{u"Op", u"om", u"schreef"}, {u"", u"x", u"y"}, {u"Quand", u"", u""}});
  const Case cases[] = {
      // Empty and blank markers are left out: they would match at position 0.
      {"no header", kP, u"plain text without any header\n"},
      {"administrator's marker", kP, u"ok\n|=== Antwort ===\nx\n"},
      {"marker in the middle of a line", kP, u"ok |=== Antwort ===\n"},
      // Markers of one or two characters inside a run of prose.
      {"one-character marker", kP, u"see the issue |# 12 for that\n"},
      {"two-character marker inside a word", kH, u"<p>a long sl|ab of text</p>"},
      {"administrator's pattern", kP, u"ok\n|Op 4 mei 2024 om 10:12 schreef Ann:\n> x\n"},
      {"pattern words out of order", kP, u"ok\nOp schreef om\n"},
      // A marker's first character and the rest on either side of markup or a line break: the
      // prose after it continues the marker in the automaton that saw the first character (the
      // text automaton for a visible marker, the source automaton for one that holds markup).
      {"visible marker cut by a tag", kH, u"<p>ok</p>|<p>B<b>egin forwarded message:</b></p>"},
      {"visible marker cut by an entity", kH, u"<p>ok</p>|<p>B&#101;gin forwarded message:</p>"},
      {"source marker holding a tag's end", kH, u"<p>ok</p>|<p><b>Reply above this</b></p>"},
      {"source marker holding a line break", kH, u"<p>ok</p>|\nMore below<p>x</p>"},
      // The quote marks and spaces that open a quoted line: the visible text collapses the
      // spaces, the source keeps them.
      {"visible marker after a quote", kP, u"ok\r\n|>   Antwort unten\r\n"},
      {"source marker ending at a quote mark", kP, u"ok |fine.\r\n> x\r\n"},
      {"source marker across a quote", kP, u"ok|\r\n>  Quote here\r\n"},
      {"source marker ending in a blank after a tag", kH, u"<p>ok</p><p>the |end</p>\nmore</p>"},
      {"the same words apart", kH, u"<p>B</p><p>egin forwarded message</p><b> Reply</b>"},
  };
  ExpectCases(cases, markers);
}

// Whole plain lines of quote marks and prose are taken in one step, and a line's text stays in
// the body until something is joined to it; what they leave behind must be what the
// character-by-character reading leaves: where a line's text begins (a marker that opens it takes
// the line along), a marker ending at its break (after "\r\n" or "\n", or after a tag that ended
// the line), the automata after its quote marks (remembered from the line before, which was read
// in other states), a marker that opens with a line break and runs deep into the next line, and
// the line's text for the tests (an attribution wrapped in two, or split by a tag).
TEST(ReplySearch, WholeLinesAndRunsLeaveWhatTheyRead) {
  const ReplyMarkers markers(
      {u".\r\n> Old", u";\r\n", u"?\n", u"!\r\n>", u"\r\nRegards from Ann", u"</div>\r\n"}, {});
  const Case cases[] = {
      {"marker opening a line's text", kP, u"ok\r\n> one line\r\n|> .\r\n> Old mail\r\n"},
      {"marker ending at a CR LF break", kP, u"ok\r\n> one line\r\n> the end|;\r\n> more\r\n"},
      {"marker ending at a LF break", kP, u"ok\n> one line\n> the end|?\n> more\n"},
      {"marker ending in the quote marks", kP,
       u"ok\r\n> one line\r\n> two lines\r\n> three|!\r\n> four\r\n"},
      {"marker deep into the next line", kP,
       u"ok\r\n> one line\r\n> two lines|\r\nRegards from Ann\r\n"},
      {"attribution wrapped after whole lines", kP,
       u"ok\r\n> one line\r\n|> On Tuesday 4 May 2024, Bob Smith\r\n> <bob@example.org> "
       u"wrote:\r\n> x\r\n"},
      {"one-line header", kP,
       u"ok\r\n> one line\r\n|> Den 4. maj 2024 kl. 10.12 skrev Bob Smith\r\n> x\r\n"},
      {"none", kP, u"ok\r\n> one line\r\n> two lines\r\n>> three lines\r\n> > four\r\n"},
      {"attribution split by a tag", kH,
       u"<p>ok</p>|<p>On Tuesday 4 May 2024, Bob Smith <i>wrote</i>:</p><p>x</p>"},
      {"marker ending at a break after a tag", kH, u"<div>one line|</div>\r\n<div>two</div>\r\n"},
  };
  ExpectCases(cases, markers);
}

// Lines that are one block element around prose ("<div>quoted line</div>") are taken in one
// step, their tags remembered from the line before; what that leaves must be what the tag by tag
// reading leaves: a marker that ends in the closing tag only after some last character, or in the
// opening tag only after the line before, or at the line's end in the visible text, or that opens
// the line's text with the line break before it; the line's text for the line tests (a one-line
// header, the line before a blockquote, one too long to be a header), tags that differ in case or
// name from the line before, and a block element inside a line, after its run, which ends it.
TEST(ReplySearch, BlockLinesLeaveWhatTheTagsLeave) {
  const ReplyMarkers markers({u";\n", u"!</div>", u"?</div>\r\n<div>", u"\nZzzz"}, {});
  const std::u16string long_prose(400, u'x');
  const std::u16string too_long =
      u"<div>ok.</div>\r\n<div>Den 4. maj 2024 kl. 10.12 skrev Bob Smith " + long_prose +
      u"</div>\r\n<div>x</div>\r\n";
  const Case cases[] = {
      {"text marker at the line's end", kH,
       u"<div>one line.</div>\r\n<div>two lines.</div>\r\n<div>the end|;</div>\r\n<div>x</div>"},
      {"marker in the closing tag after its last character", kH,
       u"<div>one.</div>\r\n<div>two.</div>\r\n<div>three|!</div>\r\n<div>four.</div>\r\n"},
      {"marker in the opening tag after the line before", kH,
       u"<div>one.</div>\r\n<div>two.</div>\r\n<div>three|?</div>\r\n<div>four.</div>\r\n"},
      {"marker opening the text with the break before", kH,
       u"<div>one.</div>\r\n<div>two.</div>|\r\n<div>Zzzz</div>\r\n"},
      {"one-line header", kH,
       u"<div>ok.</div>\r\n<div>one.</div>|\r\n<div>Den 4. maj 2024 kl. 10.12 skrev Bob "
       u"Smith</div>\r\n"},
      {"line before a blockquote", kH,
       u"<div>ok.</div>\r\n<div>one.</div>|\r\n<div>On 4 May 2024, Ann ann@example.org</div>"
       u"<blockquote><div>x</div></blockquote>"},
      {"tags of other names and cases", kH,
       u"<P>one.</P>\r\n<h1>two.</h1>\r\n<td>three.</td>\r\n<DIV>four.</DIV>|\r\n<p>From: "
       u"Ann</p><p>Sent: Monday</p>"},
      {"block element inside a line's text", kH,
       u"<div>ok.</div>|\r\n<div>Den 4. maj 2024 kl. 10.12 skrev Bob Smith<p>x</p></div>\r\n"},
      {"none", kH, u"<div>one.</div>\r\n<div>two,</div>\n<p>three?</p><div>four.</div>\r\n"},
  };
  ExpectCases(cases, markers);
  EXPECT_EQ(FindReplyHeader(too_long, kH, markers), -1);
}

// Many lines of one shape ("<div>prose</div>\r\n", ending with several characters) are taken
// with the tags and break of the line before known; enough of them to go round the scanner's
// records of lines, markup and visible text. What they leave must be what taking them one by one
// leaves: where the last one's break was fed (a marker that opens with a break), the last one as
// the line before a blockquote, and the automata after it; a line among them that opens a
// pattern or is too long to be a header, and lines of another shape after them. (The lines that
// matter end with a character the lines before ended with, so that their closing tag is known.)
// 150 lines of prose between `open` and `close`, ending with several characters.
std::u16string SameShapeLines(std::u16string_view open, std::u16string_view close) {
  std::u16string lines;
  for (int k = 0; k < 150; ++k) {
    static constexpr std::u16string_view kEnds[] = {u".", u",", u" as sent", u"!", u" "};
    lines += open;
    lines += u"The quoted history of the conversation, line after line";
    lines += kEnds[k % std::size(kEnds)];
    lines += close;
  }
  return lines;
}
const ReplyMarkers& SameShapeMarkers() {
  static const ReplyMarkers markers(
      {u"\nZzzz", u"!\nZzzz", u"Qq</div>\r\n<div>", u"<pre>Qz", u"!</dir>"}, {});
  return markers;
}

TEST(ReplySearch, SameShapeLinesLeaveWhatBlockLinesLeave) {
  const ReplyMarkers& markers = SameShapeMarkers();
  const std::u16string lines = SameShapeLines(u"<div>", u"</div>\r\n");
  // Lines of the shape after the last of `lines` (which end with a blank), without the last break.
  const std::u16string ok = u"<div>ok.</div>\r\n<div>ok.</div>";
  const std::u16string quote = u"<div>Sent 4 May 2024 by ann@example.org.</div>";
  const std::u16string header = u"<div>Den 4. maj 2024 kl. 10.12 skrev Bob Smith.</div>";
  const std::u16string too_long =
      u"<div>Sent 4 May 2024 by ann@example.org " + std::u16string(400, u'x') + u".</div>\r\n";
  const std::u16string bodies[] = {
      lines + u"<div>the end.</div>|\r\n<div>Zzzz</div>\r\n",
      lines + u"<div>the end|!</div>\r\n<div>Zzzz</div>\r\n",
      lines + u"<div>the end.</div>|\r\n" + quote + u"\r\n<blockquote><div>x</div></blockquote>",
      lines + ok + u"|\r\n" + header + u"\r\n" + lines,
      lines + too_long + lines + ok + u"|\r\n" + header + u"\r\n" + lines,
      lines + u"<div>the end |Qq</div>\r\n" + lines,
      lines + ok + u"|\r\n<pre>Qz.</div>\r\n" + lines,
      lines + ok + u"\r\n<div>the end|!</dir>\r\n" + lines,
      lines + u"<p>other tags.</p>\r\n" + lines + u"<div>x.</div>\n" + lines +
          u"<div>the end.</div>|\r\n<div>Zzzz</div>\r\n",
      lines + lines,
  };
  const char* const what[] = {"marker with the break after the lines",
                              "marker with the last character and the break",
                              "line before a blockquote",
                              "one-line header among them",
                              "too long to be a header",
                              "marker in the tags after them",
                              "marker in an opening tag of the same size",
                              "marker in a closing tag of the same size",
                              "lines of other shapes",
                              "none"};
  for (size_t k = 0; k < std::size(bodies); ++k)
    ExpectCases(std::vector<Case>{{what[k], kH, bodies[k]}}, markers);
  // A line too long to be a header keeps the header block it continues; a line of prose
  // between two such lines breaks it.
  const std::u16string long_line = u"<div>" + std::u16string(400, u'x') + u".</div>\r\n";
  const std::u16string some = u"<div>one.</div>\r\n<div>two.</div>\r\n<div>three.</div>\r\n";
  const std::u16string from = u"<div>From: Ann</div>\r\n", sent = u"<div>Sent: Monday</div>\r\n";
  EXPECT_EQ(FindReplyHeader(from + long_line + long_line + sent, kH, markers), 0);
  EXPECT_EQ(FindReplyHeader(from + long_line + some + long_line + sent, kH, markers), -1);
}

// Lines whose opening tag has attributes ('<p class="MsoNormal">', a ">" in a quoted value) are
// taken the same way: what they leave is what the tag by tag reading leaves, and a marker in the
// attributes of a line after them (Outlook's border-top division) is still found.
TEST(ReplySearch, BlockLinesWithAttributesLeaveWhatTheTagsLeave) {
  const ReplyMarkers& markers = SameShapeMarkers();
  for (std::u16string_view open : {u"<p class=\"MsoNormal\">", u"<div title='a>b'>"}) {
    const std::u16string lines =
        SameShapeLines(open, open[1] == u'p' ? u"</p>\r\n" : u"</div>\r\n");
    const std::u16string close = open[1] == u'p' ? u"</p>" : u"</div>";
    const std::u16string ok =
        std::u16string(open) + u"ok." + close + u"\r\n" + std::u16string(open) + u"ok." + close;
    const std::u16string bodies[] = {
        lines + ok +
            u"|\r\n<div style='border:none;border-top:solid #E1E1E1 1.0pt;padding:3.0pt "
            u"0cm 0cm 0cm'><p>From: Ann</p></div>\r\n",
        lines + std::u16string(open) + u"the end|!" + close + u"\r\n<div>Zzzz</div>\r\n",
        lines + ok + u"|\r\n" + std::u16string(open) +
            u"Den 4. maj 2024 kl. 10.12 skrev Bob Smith." + close + u"\r\n" + lines,
        lines + lines,
    };
    const char* const what[] = {"marker in the attributes after them",
                                "marker with the last character and the break",
                                "one-line header among them", "none"};
    for (size_t k = 0; k < std::size(bodies); ++k)
      ExpectCases(std::vector<Case>{{what[k], kH, bodies[k]}}, markers);
  }
}

// The same for plain lines that open with the quote marks of the line before, or none; and an
// attribution wrapped in two whose first line is the last of them.
TEST(ReplySearch, SameQuoteLinesLeaveWhatProseLinesLeave) {
  const ReplyMarkers& markers = SameShapeMarkers();
  for (std::u16string_view marks : {u"> ", u"", u"> > "}) {
    const std::u16string lines = SameShapeLines(marks, u"\r\n");
    const std::u16string m(marks);
    const std::u16string bodies[] = {
        lines + m + u"the end|!\r\nZzzz\r\n",
        lines + m + u"ok.\r\n|" + m + u"Den 4. maj 2024 kl. 10.12 skrev Bob Smith.\r\n" + lines,
        lines + m + u"ok.\r\n|" + m + u"4 May 2024, Bob Smith\r\n" + m +
            u"<bob@example.org> wrote:\r\n" + lines,
        lines + m + u"the end.\n" + lines + m + u"one\r\n\r\n" + lines,
    };
    const char* const what[] = {"marker with the last character and the break",
                                "one-line header among them", "wrapped attribution", "none"};
    for (size_t k = 0; k < std::size(bodies); ++k)
      ExpectCases(std::vector<Case>{{what[k], kP, bodies[k]}}, markers);
    const std::u16string long_line = m + std::u16string(400, u'x') + u".\r\n";
    const std::u16string some = m + u"one.\r\n" + m + u"two.\r\n" + m + u"three.\r\n";
    const std::u16string from = m + u"From: Ann\r\n", sent = m + u"Sent: Monday\r\n";
    EXPECT_EQ(FindReplyHeader(from + long_line + long_line + sent, kP, markers), 0);
    EXPECT_EQ(FindReplyHeader(from + long_line + some + long_line + sent, kP, markers), -1);
  }
}

// Long lines of prose are taken in runs: a marker after more prose than the scanner keeps
// positions for is still found where it starts, and a line is a header only while it is no longer
// than the scanner keeps of a line (the cut falls inside a run).
TEST(ReplySearch, LongLinesOfProse) {
  const std::u16string words = u"ship the s\u00e9cond batch on Monday ";  // 32 characters
  auto prose = [&](size_t n) {
    std::u16string out;
    while (out.size() < n) out += words;
    return out.substr(0, n);
  };
  const std::u16string separator = u"-----Original Message-----";
  for (size_t n : {size_t{40}, size_t{511}, size_t{512}, size_t{513}, size_t{2000}}) {
    const std::u16string line = prose(n) + separator + u"\r\nFrom: Ann\r\n";
    EXPECT_EQ(FindReplyHeader(line, kP, ReplyMarkers()), static_cast<int32_t>(n)) << n;
    EXPECT_EQ(FindReplyHeader(u"<p>" + line + u"</p>", kH, ReplyMarkers()),
              static_cast<int32_t>(n + 3))
        << n;
  }
  // "On 4 May 2024, " and "wrote:" around prose: 21 characters and the prose. With "at" in the
  // prose it is also the mobile mailers' one-line header, which the scanner tests on lines of up
  // to 301 characters.
  for (size_t n : {size_t{250}, size_t{279}, size_t{280}, size_t{281}, size_t{400}}) {
    const std::u16string line = u"On 4 May 2024, " + prose(n) + u"wrote:";
    const int32_t expected = line.size() <= 301 ? 4 : -1;
    EXPECT_EQ(FindReplyHeader(u"ok\r\n" + line + u"\r\n> x\r\n", kP, ReplyMarkers()), expected)
        << line.size();
    EXPECT_EQ(FindReplyHeader(u"ok<br>" + line + u"<br>", kH, ReplyMarkers()),
              expected < 0 ? -1 : 6)
        << line.size();
  }
}

// Any prefix of a reply, and text of only markup, ends the search without a fault; a position is
// never inside a surrogate pair or past the end.
TEST(ReplySearch, CutBodiesAreSafe) {
  const std::u16string body =
      u"<p>😀 ok</p><div style='border-top:solid #E1E1E1 1.0pt'><p><b>From:</b> A<br><b>Sent:</b> "
      u"B</p></div><!-- x --><style>p{}</style>&#128512;&amp";
  for (BodyKind kind : {kP, kH}) {
    for (size_t n = 0; n <= body.size(); ++n) {
      const std::u16string_view cut(body.data(), n);
      const int32_t at = FindReplyHeader(cut, kind, ReplyMarkers());
      ASSERT_LE(at, static_cast<int32_t>(n));
      if (at > 0 && at < static_cast<int32_t>(n)) {
        EXPECT_FALSE((cut[at] & 0xFC00) == 0xDC00) << n;
      }
    }
  }
}

// A run of prose ends where the pair table first says it does, however it is read (sixteen or
// thirty-two characters at a time, four, or one): on text of prose with the characters that end a
// run sprinkled in, at every start, for the built-in markers, for an administrator's markers
// whose opening pairs outnumber the buckets they are looked up in (so some share one and make
// false candidates), and for a marker of one character (which leaves only the table).
TEST(ReplySearch, ProseRunsEndWhereThePairTableSays) {
  const ReplyMarkers markers[] = {
      ReplyMarkers(),
      ReplyMarkers({u"Qu", u"Xy", u"Zo", u"Re:", u"ab", u"[R", u" J", u"eq", u"so", u"Co!"}, {}),
      ReplyMarkers({u"x"}, {}),
  };
  const std::u16string stops = u"<&>-\r\n\t\u00e9\u4e2d\U0001F600\x7f";
  const std::u16string prose =
      u"the quick brown fox, jumps over 12 lazy dogs; ABC xyz! [Reply] eqso";
  std::mt19937 random(11);
  for (const ReplyMarkers& m : markers) {
    int64_t long_runs = 0;  // runs the thirty-two-wide loop reads
    for (int t = 0; t < 40; ++t) {
      std::u16string text = u" ";
      const size_t size = 1 + random() % 600;
      while (text.size() < size) {
        const uint32_t r = random() % 100;
        if (r < 1) {
          text += stops[random() % stops.size()];
        } else if (r < 2) {
          text += u"  ";
        } else {
          text += prose[random() % prose.size()];
        }
      }
      for (int32_t i = 1; i <= static_cast<int32_t>(text.size()); ++i) {
        if (text[i - 1] >= 128) continue;
        int32_t end = i;
        while (end < static_cast<int32_t>(text.size()) && m.ContinuesRun(text[end - 1], text[end]))
          ++end;
        ASSERT_EQ(m.ProseEnd(text, i), end) << t << " from " << i;
        if (end - i > 32) ++long_runs;
      }
    }
    EXPECT_GT(long_runs, 200);
  }
}

TEST(MarkerAutomaton, FindsTheLongestMarkerOfTheGroupsAsked) {
  const MarkerAutomaton a({{u"he", 0}, {u"she", 1}, {u"hers", 0}, {u"", 0}, {u"ß–", 2}});
  const std::u16string text = u"ushers ß–";
  std::vector<int32_t> all, group0;
  MarkerAutomaton::State s = MarkerAutomaton::kStart;
  for (char16_t c : text) {
    s = a.Step(s, c);
    all.push_back(a.Longest(s, 7));
    group0.push_back(a.Longest(s, 1));
  }
  EXPECT_EQ(all, (std::vector<int32_t>{0, 0, 0, 3, 0, 4, 0, 0, 2}));
  EXPECT_EQ(group0, (std::vector<int32_t>{0, 0, 0, 2, 0, 4, 0, 0, 0}));
  EXPECT_EQ(a.max_length(), 4);
}

std::vector<MarkerAutomaton::Marker> AllBuiltInMarkers() {
  std::vector<MarkerAutomaton::Marker> markers = BuiltInSourceMarkers();
  for (const auto& m : BuiltInTextMarkers()) markers.push_back(m);
  return markers;
}

// Text made of pieces of the markers, so that a walk goes deep and fails often.
std::u16string PiecesOfMarkers(const std::vector<MarkerAutomaton::Marker>& markers, size_t size) {
  std::mt19937 random(7);
  std::u16string text;
  while (text.size() < size) {
    const std::u16string& m = markers[random() % markers.size()].text;
    const size_t from = random() % m.size();
    if (random() % 8 == 0) {
      text += m;
    } else {
      text += m.substr(from, 1 + random() % (m.size() - from));
    }
    if (random() % 4 == 0) text += u"x\u00e9\u4e2d"[random() % 3];
  }
  return text;
}

// The rows of the shallow states and the edges with failure links of the deeper ones are two
// ways to the same transitions: stepping with only the root's row gives the same states.
TEST(MarkerAutomaton, RowsAndEdgesStepAlike) {
  const std::vector<MarkerAutomaton::Marker> markers = AllBuiltInMarkers();
  const MarkerAutomaton rows(markers), edges(markers, /*dense_cells=*/0);
  const std::u16string text = PiecesOfMarkers(markers, 200000);
  MarkerAutomaton::State a = MarkerAutomaton::kStart, b = MarkerAutomaton::kStart;
  int64_t ends = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    a = rows.Step(a, text[i]);
    b = edges.Step(b, text[i]);
    ASSERT_EQ(a, b) << i;
    ASSERT_EQ(rows.Longest(a, 7), edges.Longest(b, 7)) << i;
    if (rows.Longest(a, 7) != 0) ++ends;
  }
  EXPECT_GT(ends, 1000);
}

// What lets a scan step over prose without the automaton: from a shallow state, the next state is
// the start state's step unless the previous character and this one open a marker, and then it is
// deeper.
TEST(MarkerAutomaton, ShallowStatesGoDeeperOnlyOnOpeningPairs) {
  std::vector<MarkerAutomaton::Marker> markers = AllBuiltInMarkers();
  markers.push_back({u"\u00e9t\u00e9", 0});
  markers.push_back({u"x", 1});
  const MarkerAutomaton a(markers);
  const auto pairs = a.OpeningPairs();
  const std::set<std::pair<char16_t, char16_t>> opening(pairs.begin(), pairs.end());
  EXPECT_TRUE(opening.contains({u'-', u'-'}));
  EXPECT_TRUE(opening.contains({u'\u00e9', u't'}));
  const std::u16string text = PiecesOfMarkers(markers, 100000);
  MarkerAutomaton::State s = a.Step(MarkerAutomaton::kStart, text[0]);
  int64_t shallow = 0, deeper = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const MarkerAutomaton::State next = a.Step(s, text[i]);
    if (a.Shallow(s)) {
      if (opening.contains({text[i - 1], text[i]})) {
        ASSERT_FALSE(a.Shallow(next)) << i;
        ++deeper;
      } else {
        ASSERT_EQ(next, a.Step(MarkerAutomaton::kStart, text[i])) << i;
        ASSERT_TRUE(a.Shallow(next)) << i;
        ++shallow;
      }
    }
    s = next;
  }
  EXPECT_GT(shallow, 1000);
  EXPECT_GT(deeper, 1000);
}

// The positions the search found on real and generated texts, recorded in a file: any change to
// the scanner that moves one of them changes what is recognised. Each text is searched as plain
// text and as HTML, whole and from a third and two thirds of its length on (so that headers are
// met in the middle of markup too). When a change to the tables or the line tests is meant to
// move positions, run the test with Z_RECORD_REPLY_POSITIONS=1 to write the file again and review
// its diff.
class RecordedPositions {
 public:
  RecordedPositions() {
    std::ifstream in(Path());
    std::string key;
    int32_t at;
    while (in >> key >> at) expected_[key] = at;
  }
  ~RecordedPositions() {
    if (!Recording()) return;
    std::map<std::string, int32_t> all = expected_;
    for (const auto& [key, at] : found_) all[key] = at;
    std::ofstream out(Path());
    for (const auto& [key, at] : all) out << key << ' ' << at << '\n';
  }

  // Searches `text` in its variants under `name` (no blanks).
  void Check(const std::string& name, std::u16string_view text) {
    const size_t n = text.size();
    for (size_t from : {size_t{0}, n / 3, 2 * n / 3}) {
      for (BodyKind kind : {kP, kH}) {
        const std::string key =
            name + "@" + std::to_string(from) + (kind == kH ? ":html" : ":plain");
        const int32_t at = FindReplyHeader(text.substr(from), kind, markers_);
        found_[key] = at;
        if (at >= 0) ++headers_;
        if (Recording()) continue;
        const auto it = expected_.find(key);
        if (it == expected_.end()) {
          ADD_FAILURE() << key << ": no recorded position (found " << at << ")";
        } else {
          EXPECT_EQ(at, it->second) << key;
        }
      }
    }
  }
  int headers() const { return headers_; }
  size_t checked() const { return found_.size(); }

 private:
  static std::string Path() { return Z_SOURCE_DIR "/emailmime/testdata/reply_positions.txt"; }
  static bool Recording() { return std::getenv("Z_RECORD_REPLY_POSITIONS") != nullptr; }

  const ReplyMarkers markers_{{u"=== Antwort ==="}, {{u"Op", u"om", u"schreef"}}};
  std::map<std::string, int32_t> expected_, found_;
  int headers_ = 0;
};

TEST(ReplySearch, PositionsOnGeneratedHistoriesAreAsRecorded) {
  RecordedPositions positions;
  for (size_t size : {2 * 1024, 50 * 1024}) {
    for (int history = 0; history <= 5; ++history) {
      const std::string html = bench::HistoryHtml(size, history);
      positions.Check("history-" + std::to_string(size) + "-" + std::to_string(history),
                      std::u16string(html.begin(), html.end()));
    }
  }
  EXPECT_GT(positions.headers(), 20);
}

std::vector<std::u16string_view> Pieces(std::u16string_view all) {
  std::vector<std::u16string_view> out;
  for (size_t bar; (bar = all.find(u'|')) != std::u16string_view::npos; all.remove_prefix(bar + 1))
    out.push_back(all.substr(0, bar));
  out.push_back(all);
  return out;
}

// Texts put together at random from pieces of markup, prose, headers and markers (headers are
// rare, so that most of a text is read before one is met), with a fixed seed and the generator's
// raw output only, so that every library makes the same texts.
TEST(ReplySearch, PositionsOnRandomPiecesAreAsRecorded) {
  // The pieces, separated by "|".
  const std::vector<std::u16string_view> prose = Pieces(
      u"Thanks for the figures| the |quarterly|plan|\u00e9|\u4e2d|\U0001F600|-|--|>|> |<|&|"
      u"&amp;|&nbsp;|&gt; |&#45;|&bogus;|ann@example.org|2024|10:12|:|\uFF1A| |  |\t|\u00A0|"
      u"\r\n|\n|\r|\r\n\r\n|On |Am |wrote|tic|bin|class|type=|<p>|</p>|<div>|</div>|<br>|"
      u"<b>|</b>|<p style=\"margin:0\">|<td>|<style>p{}</style>|<!-- x -->|<!-- a -- b --->|"
      u"<!DOCTYPE html>|<script>if (a<b) x='</p>';</script>|<a href='x>y'>|"
      u"<img alt=\"a > b\">");
  const std::vector<std::u16string_view> headers = Pieces(
      u"From: Ann|Sent: Monday, 4 May 2024 10:12|Subject: x|To: Bob|Von: Ann|"
      u"Gesendet: 4. Mai 2024|On 4 May 2024, at 10:12, Ann <ann@x> wrote:|"
      u"On Thu, Mar 21, 2019 at 6:26 PM Annabelle|<ann@example.org> wrote:|"
      u"Am 17.03.2021 um 09:12 schrieb J:|-----Original Message-----|"
      u"---------- Forwarded message|Begin forwarded message:|=== Antwort ===|"
      u"Op 4 mei om 10:12 schreef|<div class=\"gmail_quote\">|class=gmail_quote|"
      u"border-top:solid #E1E1E1 1.0pt|<blockquote>|<blockquote type=\"cite\">|"
      u"----- Forwarded by|<br>\r\n<br>\r\n<br>\r\n<table width=100%>");
  RecordedPositions positions;
  std::mt19937 random(2024);
  for (int t = 0; t < 300; ++t) {
    std::u16string text;
    const uint32_t pieces = 20 + random() % 400;
    for (uint32_t k = 0; k < pieces; ++k) {
      if (random() % 60 == 0) {
        text += headers[random() % headers.size()];
      } else if (random() % 8 == 0) {
        text += static_cast<char16_t>(32 + random() % 95);
      } else {
        text += prose[random() % prose.size()];
      }
    }
    positions.Check("random-" + std::to_string(t), text);
  }
  EXPECT_GT(positions.headers(), 300);
  EXPECT_LT(positions.headers(), 1500);
}

TEST(ReplySearch, PositionsOnCorpusTextPartsAreAsRecorded) {
  Z_REQUIRE_CORPUS();
  RecordedPositions positions;
  for (const auto& file : platform::testing::CorpusFiles()) {
    const std::string eml = platform::testing::ReadCorpusMessage(file.filename().string());
    const ScannedMessage scan = ScanMessage(eml);
    for (size_t i = 0; i < scan.parts.size(); ++i) {
      const ScannedPart& p = scan.parts[i];
      if (p.kind != PartKind::kBody) continue;
      const std::string headers =
          i == 0 ? scan.root_headers
                 : std::string(eml.substr(p.begin + p.boundary_len, p.headers_len));
      const HeaderBlock block = SplitHeaderBlock(headers);
      const HeaderField* type_field = FindField(block, "Content-Type");
      const ContentType type =
          ParseContentType(type_field != nullptr ? type_field->value : "text/plain");
      if (type.type != "text/plain" && type.type != "text/html") continue;
      const HeaderField* cte = FindField(block, "Content-Transfer-Encoding");
      icu::UnicodeString text;
      if (!ConvertToUnicode(eml.substr(p.begin + p.boundary_len + p.headers_len, p.body_len),
                            type.charset.empty() ? "us-ascii" : type.charset,
                            ParseTransferEncoding(cte != nullptr ? cte->value : ""), &text))
        continue;
      positions.Check(file.filename().string() + "#" + std::to_string(i),
                      std::u16string_view(text.getBuffer(), text.length()));
    }
  }
  EXPECT_GT(positions.checked(), 75u * 6);
  EXPECT_GT(positions.headers(), 30);
}

}  // namespace
}  // namespace emailmime
