#include "extmngr/insertion.h"

namespace zodi {
using namespace platform;

int CONVERTRTFIELD(DBHANDLE /*db*/, NOTEHANDLE /*note*/, ConfigCollection* /*collection*/,
                   TemplateContext* /*context*/) {
  return kResultUnknown;
}

void PopulateLookupCache(DBHANDLE /*db*/, const icu::UnicodeString& /*senderName*/,
                         TemplateContext* /*context*/) {}

void SetSignatureCharset(NOTEHANDLE /*message*/, NOTEHANDLE /*configNote*/,
                         ConfigCollection* /*collection*/) {}

void ADDSUBSIGNATURES(DBHANDLE /*db*/, NOTEHANDLE /*message*/, NOTEHANDLE /*configNote*/,
                      ConfigCollection* /*collection*/, bool /*fromDatabase*/) {}

}  // namespace zodi
