/*
 * Adds file attachments as base64 parts at the end of a message's top-level multipart/mixed.
 * AddAttachmentParts gives up on a root marked in ProtectedParts or typed as signed or encrypted,
 * wraps the root in a new multipart/mixed when needed, then inserts one part per file just before
 * that container's epilog.
 */
#include "emailmime/attachment_parts.h"

#include "emailmime/attachment_header.h"
#include "emailmime/charset.h"
#include "emailmime/mime_insert.h"
#include "extmngr/log.h"

namespace emailmime {

using zodi::LogLine;

bool AddAttachmentParts(MimeParts* parts, const std::vector<FileAttachment>& files) {
  if (files.empty()) return true;
  const MIMESTRUCT* root = parts->GetMimeStruct(1);
  if (root == nullptr || parts->ProtectedParts()[1]) return false;
  PartHeaderInfo info = ReadPartHeader(root->headers);
  if (info.type == "multipart/signed" || info.type == "multipart/encrypted" ||
      info.type == "application/pkcs7-mime" || info.type == "application/x-pkcs7-mime") {
    return false;
  }
  // A root that is not already a multipart/mixed prolog with a boundary is wrapped under a
  // boundary from FreeBoundary.
  if (!root->isProlog() || info.type != "multipart/mixed" || info.boundary.empty()) {
    info.boundary = FreeBoundary(*parts, kMixedBoundary);
    if (!WrapSubtree(parts, 1, "multipart/mixed", info.boundary)) return false;
  }
  // The part at SubtreeEnd(1) must be the container's epilog; new parts go right before it.
  size_t end = parts->SubtreeEnd(1);
  const MIMESTRUCT* epilog = parts->GetMimeStruct(end);
  if (epilog == nullptr || !epilog->isEpilog()) {
    LogLine(1, "CopyAttachments:the message's mixed container has no end - no attachment added", 0,
            0);
    return false;
  }
  for (const FileAttachment& f : files) {
    MIMESTRUCT p;
    p.header.Version = platform::MIME_PART_VERSION;
    p.header.PartType = platform::MIME_PART_BODY;
    p.boundary = "--" + info.boundary + "\r\n";
    p.headers = AttachmentPartHeaders(f.name);
    p.body = EncodeTransferEncoding(f.bytes, TransferEncoding::kBase64);
    // Each part takes the next index, so files keep their given order; a failure leaves earlier
    // inserts in place.
    if (!parts->InsertMimePart(end++, std::move(p))) return false;
  }
  return true;
}

}  // namespace emailmime
