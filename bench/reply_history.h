// A long reply for the benchmarks: new text above a history of earlier messages, each quoted with
// the header its client wrote (Outlook's bordered From/Sent block, Gmail's attribution in a quote
// container, Apple Mail's cited blockquote, Thunderbird's separator), as HTML or as plain text.
#pragma once

#include <string>

namespace bench {

// About `size` bytes of HTML: `new_text` paragraphs, then `history` quoted messages. With
// history 0 it is a new message of the same size (paragraphs only).
inline std::string HistoryHtml(size_t size, int history) {
  const std::string paragraph =
      "<p style=\"margin:0\">Thanks for the figures; the quarterly plan looks fine to us, "
      "and we can ship the second batch on Monday if the customs papers are ready.</p>\r\n";
  const char* const headers[] = {
      "<div style=\"border:none;border-top:solid #E1E1E1 1.0pt;padding:3.0pt 0cm 0cm 0cm\">"
      "<p class=\"MsoNormal\"><b>From:</b> Ann Smith &lt;ann@example.org&gt;<br><b>Sent:</b> "
      "Monday, 4 May 2024 10:12<br><b>To:</b> Bob<br><b>Subject:</b> RE: Plan</p></div>\r\n",
      "<div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">On Mon, May 4, 2024 at "
      "10:12 AM Bob &lt;bob@example.org&gt; wrote:<br></div><blockquote class=\"gmail_quote\">\r\n",
      "<div><br><blockquote type=\"cite\"><div>On 4 May 2024, at 10:12, Carol "
      "&lt;carol@example.org&gt; wrote:</div>\r\n",
      "<div class=\"moz-cite-prefix\">-------- Original Message --------</div>\r\n",
  };
  const size_t per_message = history > 0 ? size / static_cast<size_t>(history + 1) : size;
  std::string out = "<html><head><style>p{margin:0}</style></head><body>\r\n";
  for (int m = 0; m <= history; ++m) {
    if (m > 0) out += headers[(m - 1) % 4];
    const size_t end = out.size() + per_message;
    while (out.size() < end) out += paragraph;
  }
  return out + "</body></html>\r\n";
}

}  // namespace bench
