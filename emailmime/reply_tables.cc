// The header tables of the Notes and web mail clients are kept exactly as those clients write
// them, odd spacing and quoted-printable remnants ("=3D") included: each matches real mail.
#include "emailmime/reply_tables.h"

#include <array>
#include <string>

namespace emailmime {

namespace {

using M = MarkerAutomaton::Marker;

// Notes and iNotes: the forwarded-by line in three writings, in each client language.
constexpr std::u16string_view kForwardedByHtmlPrefixes[] = {
    u"<br><font size=1 color=#800080 face=\"sans-serif\">----- ",
    u"<br><font size=3D1 color=3D#800080 face=3D\"sans-serif\">----- ",
};
// The plain-text writing of the forwarded-by line. BuiltInTextMarkers appends each forwarded-by
// word to this prefix, while the two HTML prefixes above go only into the source markers.
constexpr std::u16string_view kForwardedByTextPrefix = u"----- ";
// Each word is appended to both HTML prefixes and to the text prefix, so these eight words yield
// 16 source markers and 8 text markers. Adding a language here adds three markers.
constexpr std::u16string_view kForwardedByWords[] = {
    u"Forwarded by",      u"Weitergeleitet von", u"Réacheminé par", u"Remitido por",
    u"Doorgestuurd door", u"Videresendt af",     u"Inoltrato da",   u"Transféré par",
};

// Matched against the body source as kSourceMarker, with tags and attributes exactly as written.
// The last entry is two adjacent literals that the language joins into one string, so it is one
// marker, not two.
constexpr std::u16string_view kNotesTables[] = {
    u"<FONT color=3D#990099>-----",
    u"<FONT color=#990099>-----",
    u"<font color=\"#990099\">-----",
    u"<TABLE cellSpacing=0 cellPadding=0 width=\"100%\" border=0 V5DOTBL=\"true\">",
    u"<div class=MsoNormal align=center style='text-align:center'><font size=3",
    u"<div class=MsoNormal align=center style='margin-left:36.0pt;text-align:center'><font",
    u"<br>\r\n<br>\r\n<br>\r\n<br><font size=1 color=#5f5f5f face=\"sans-serif\">",
    u"\r\n\r\nFrom:  ",
    u"<hr><font size=\"2\"><p><b>&nbsp; ",
    u"<br><br><div class=\"domino-section\"><div class=\"domino-section-head\"><span "
    u"class=\"domino-section-title\"><font color=\"#424282\">",
};
// The Notes client's reply table: on a memo it is the memo's own layout, not a quote.
constexpr std::u16string_view kNotesReplyTables[] = {
    u"<br>\r\n<br>\r\n<br>\r\n<table width=100%>",
    u"<br>\n<br>\n<br>\n<table width=100%>",
};

// Attributes of the elements HTML clients wrap a quote (or its header) in. They are found inside
// the tag; the header then starts where that tag's line starts. (Not Thunderbird's
// "moz-cite-prefix": its users type their answer into such divisions too.)
constexpr std::u16string_view kQuoteContainers[] = {
    u"class=\"gmail_quote",              // Gmail (also gmail_quote_container)
    u"class=gmail_quote",                //
    u"type=\"cite\"",                    // Apple Mail, Thunderbird: <blockquote type="cite">
    u"type=cite",                        //
    u"class=\"moz-forward-container\"",  // Thunderbird forward
    u"class=\"yahoo_quoted\"",           // Yahoo
    u"id=\"yahoo_quoted_",               //
    u"name=\"quote\"",                   // GMX, web.de
    u"id=\"divRplyFwdMsg\"",             // Outlook on the web
    u"id=\"appendonsend\"",              //
    u"id=\"zwchr\"",                     // Zimbra's rule above the header
    u"class=OutlookMessageHeader",       // Outlook 2000-2003
    u"class=\"OutlookMessageHeader\"",   //
    u"border-top:solid #E1E1E1 1.0pt",   // Outlook 2013 and later: the header's top border
    u"border-top:solid #B5C4DF 1.0pt",   // Outlook 2007 and 2010
};

// Matched in the visible text. Several entries stop before the rest of their line, for example the
// first Notes entry and the Gmail ones, so they match however the line goes on. Spacing differs
// between clients ("-----Original Message-----" and "----- Original Message"), so each spelling
// needs its own entry.
constexpr std::u16string_view kSeparatorLines[] = {
    // Notes
    u"----- Original Message",
    // Apple Mail and the iPhone mailer, beyond the mobile forward headers
    u"Début du message réexpédié",
    u"Inizio messaggio inoltrato:",
    u"Comienzo del mensaje reenviado:",
    u"Begin doorgestuurd bericht:",
    // Outlook
    u"-----Original Message-----",
    u"-----Ursprüngliche Nachricht-----",
    u"-----Originalnachricht-----",
    u"-----Message d'origine-----",
    u"-----Mensaje original-----",
    u"-----Messaggio originale-----",
    u"-----Oorspronkelijk bericht-----",
    u"-----Oprindelig meddelelse-----",
    u"-----Opprinnelig melding-----",
    u"-----Ursprungligt meddelande-----",
    u"-----Mensagem original-----",
    u"-----Alkuperäinen viesti-----",
    u"-----Wiadomość oryginalna-----",
    u"-----Původní zpráva-----",
    u"-----Исходное сообщение-----",
    // Thunderbird
    u"-------- Original Message --------",
    u"-------- Forwarded Message --------",
    u"-------- Weitergeleitete Nachricht --------",
    u"-------- Originalnachricht --------",
    u"-------- Message original --------",
    u"-------- Message transféré --------",
    u"-------- Messaggio originale --------",
    u"-------- Messaggio inoltrato --------",
    u"-------- Mensaje original --------",
    u"-------- Mensaje reenviado --------",
    u"-------- Oorspronkelijk bericht --------",
    u"-------- Doorgestuurd bericht --------",
    u"-------- Videresendt meddelelse --------",
    u"-------- Originalmeddelelse --------",
    // Gmail
    u"---------- Forwarded message",
    u"---------- Weitergeleitete Nachricht",
    u"---------- Message transféré",
    u"---------- Mensaje reenviado",
    u"---------- Messaggio inoltrato",
    u"---------- Doorgestuurd bericht",
    u"---------- Videresendt meddelelse",
    u"---------- Videresendt melding",
    u"---------- Vidarebefordrat meddelande",
    u"---------- Mensagem encaminhada",
};

// Each kind is a single HeaderFieldKind bit, so a reader can OR the kinds it has seen into one
// mask. Some names are prefixes of others ("Da" of "Data", "Enviado" of "Enviado el", "Til" of
// "Till"), and "Da" and "Data" carry different kinds. A change here must keep each spelling paired
// with its own kind.
constexpr HeaderFieldName kFieldNames[] = {
    // From
    {u"From", kFieldFrom},
    {u"De", kFieldFrom},
    {u"Von", kFieldFrom},
    {u"Da", kFieldFrom},
    {u"Van", kFieldFrom},
    {u"Fra", kFieldFrom},
    {u"Från", kFieldFrom},
    {u"Od", kFieldFrom},
    {u"Remitente", kFieldFrom},
    {u"Lähettäjä", kFieldFrom},
    {u"От", kFieldFrom},
    {u"Afzender", kFieldFrom},
    {u"发件人", kFieldFrom},
    {u"寄件者", kFieldFrom},
    {u"差出人", kFieldFrom},
    // Sent
    {u"Sent", kFieldSent},
    {u"Envoyé", kFieldSent},
    {u"Gesendet", kFieldSent},
    {u"Inviato", kFieldSent},
    {u"Enviado", kFieldSent},
    {u"Enviado el", kFieldSent},
    {u"Verzonden", kFieldSent},
    {u"Sendt", kFieldSent},
    {u"Skickat", kFieldSent},
    {u"Wysłano", kFieldSent},
    {u"Odesláno", kFieldSent},
    {u"Lähetetty", kFieldSent},
    {u"Отправлено", kFieldSent},
    {u"发送时间", kFieldSent},
    {u"送信日時", kFieldSent},
    // Date
    {u"Date", kFieldDate},
    {u"Datum", kFieldDate},
    {u"Data", kFieldDate},
    {u"Fecha", kFieldDate},
    {u"Dato", kFieldDate},
    {u"Päivämäärä", kFieldDate},
    {u"Дата", kFieldDate},
    {u"日期", kFieldDate},
    // To
    {u"To", kFieldTo},
    {u"À", kFieldTo},
    {u"A", kFieldTo},
    {u"An", kFieldTo},
    {u"Aan", kFieldTo},
    {u"Til", kFieldTo},
    {u"Till", kFieldTo},
    {u"Para", kFieldTo},
    {u"Do", kFieldTo},
    {u"Komu", kFieldTo},
    {u"Vastaanottaja", kFieldTo},
    {u"Кому", kFieldTo},
    {u"收件人", kFieldTo},
    {u"宛先", kFieldTo},
    // Cc
    {u"Cc", kFieldCc},
    {u"Kopie", kFieldCc},
    {u"Copie", kFieldCc},
    {u"Kopia", kFieldCc},
    {u"Kopio", kFieldCc},
    {u"Копия", kFieldCc},
    {u"抄送", kFieldCc},
    // Subject
    {u"Subject", kFieldSubject},
    {u"Objet", kFieldSubject},
    {u"Betreff", kFieldSubject},
    {u"Oggetto", kFieldSubject},
    {u"Asunto", kFieldSubject},
    {u"Onderwerp", kFieldSubject},
    {u"Emne", kFieldSubject},
    {u"Ämne", kFieldSubject},
    {u"Assunto", kFieldSubject},
    {u"Temat", kFieldSubject},
    {u"Předmět", kFieldSubject},
    {u"Aihe", kFieldSubject},
    {u"Тема", kFieldSubject},
    {u"主题", kFieldSubject},
    {u"件名", kFieldSubject},
};

// Masculine and feminine forms are listed separately (napisał and napisała, napsal and napsala).
// Matching is exact apart from ASCII case, so any form left out is not found.
constexpr std::u16string_view kWroteWords[] = {
    u"wrote",    u"writes",  u"schrieb", u"écrit",     u"escribió", u"scritto",
    u"scrisse",  u"schreef", u"skrev",   u"kirjoitti", u"escreveu", u"napisał",
    u"napisała", u"napsal",  u"napsala", u"написал",   u"написала", u"írta",
};

// "W dniu" contains a blank, so as an opener it covers two words of the line.
constexpr std::u16string_view kAttributionStart[] = {
    u"On", u"Am", u"Le", u"El", u"Il", u"Op", u"Den", u"Em", u"Dne", u"W dniu", u"På",
};

// Each row gives one language's start, middle and end words. Only the English end word carries the
// colon.
constexpr MobilePattern kMobilePatterns[] = {
    {u"On", u"at", u"wrote:"},
    {u"Den", u"kl", u"skrev"},
    {u"Le", u"à", u"écrit"},
    {u"Am", u"um", u"schrieb"},
};

// The forward headers of the mobile mailers, matched as they are.
constexpr std::u16string_view kMobileForwardHeaders[] = {
    u"Begin forwarded message:",
    u"Start på videresendt besked",
    u"Début du message transféré",
    u"Anfang der weitergeleiteten",
};

// The marker holds its own std::u16string copy, so the vectors built below do not refer to the
// tables' storage.
void Add(std::vector<M>* out, std::u16string_view text, int group) {
  out->push_back(M{std::u16string(text), group});
}

}  // namespace

// Builds a new vector on each call, in this order: memo tables, Notes and web mail header tables,
// forwarded-by lines, then quote containers. The group given to each entry is the only thing that
// tells them apart later.
std::vector<MarkerAutomaton::Marker> BuiltInSourceMarkers() {
  std::vector<M> out;
  // Put in kMemoMarker, which is the group a caller can leave out on memo messages. The two
  // entries differ only in CR LF or bare LF line ends.
  for (std::u16string_view m : kNotesReplyTables) Add(&out, m, kMemoMarker);
  for (std::u16string_view m : kNotesTables) Add(&out, m, kSourceMarker);
  // The cross product of prefixes and words gives 2 × 8 = 16 markers, e.g. the first prefix
  // followed directly by "Forwarded by", with no blank in between.
  for (std::u16string_view prefix : kForwardedByHtmlPrefixes)
    for (std::u16string_view word : kForwardedByWords)
      Add(&out, std::u16string(prefix) + std::u16string(word), kSourceMarker);
  // Tagged kHtmlMarker so that they can be applied to HTML bodies only.
  for (std::u16string_view m : kQuoteContainers) Add(&out, m, kHtmlMarker);
  return out;
}

// Every text marker is put in kSourceMarker. Here the group does not separate kinds of marker as
// it does in BuiltInSourceMarkers.
std::vector<MarkerAutomaton::Marker> BuiltInTextMarkers() {
  std::vector<M> out;
  // For example, "----- " followed by "Forwarded by" gives "----- Forwarded by".
  for (std::u16string_view word : kForwardedByWords)
    Add(&out, std::u16string(kForwardedByTextPrefix) + std::u16string(word), kSourceMarker);
  for (std::u16string_view m : kMobileForwardHeaders) Add(&out, m, kSourceMarker);
  for (std::u16string_view m : kSeparatorLines) Add(&out, m, kSourceMarker);
  return out;
}

// These accessors return views of the static constexpr arrays. The views stay valid for the whole
// run, and unlike the marker builders they copy nothing.
std::span<const HeaderFieldName> HeaderFieldNames() {
  return kFieldNames;
}
std::span<const std::u16string_view> WroteWords() {
  return kWroteWords;
}
std::span<const std::u16string_view> AttributionStart() {
  return kAttributionStart;
}
std::span<const MobilePattern> MobilePatterns() {
  return kMobilePatterns;
}

}  // namespace emailmime
