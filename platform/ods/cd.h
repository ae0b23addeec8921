// CD records: the stream format of rich text (items of type TYPE_COMPOSITE, such as Body and
// $Fonts). This header owns the three record header forms, the record signatures, the walker
// over a stream, and the stream writer's padding rule; the records themselves are in
// platform/ods/cd_records.h.
//
// A rich-text item value is the TYPE_COMPOSITE word followed by records back to back. The first
// WORD of every record selects its header form:
//
//   Form  First WORD       Header                                       Header size
//   long  high byte 0x00   WORD signature, DWORD length        (LSIG)   6
//   word  high byte 0xFF   WORD signature, WORD length         (WSIG)   4
//   byte  any other        BYTE signature (low byte), BYTE length (BSIG) 2
//
// - The length counts the whole record, header included.
// - Records start on even offsets (counted from the first record): a record of odd length is
//   followed by one pad byte that its length does not count. Our writers append that byte.
// - A record whose length is 0 is stepped over by its header alone.
// - A byte-form record can only say lengths 2..254 (0 would read as long form, 255 as word
//   form); a word-form one 4..65535.
//
// Thread-safe; records handed out are views into the caller's input.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "platform/ods/ods.h"

namespace platform {

enum class CdForm : BYTE { kByte, kWord, kLong };

struct BSIG {
  static constexpr OdsType kOdsType = ODS_BSIG;
  BYTE Signature = 0;
  BYTE Length = 0;
  friend bool operator==(const BSIG&, const BSIG&) = default;
};
struct WSIG {
  static constexpr OdsType kOdsType = ODS_WSIG;
  WORD Signature = 0;
  WORD Length = 0;
  friend bool operator==(const WSIG&, const WSIG&) = default;
};
struct LSIG {
  static constexpr OdsType kOdsType = ODS_LSIG;
  WORD Signature = 0;
  DWORD Length = 0;
  friend bool operator==(const LSIG&, const LSIG&) = default;
};
template <class IO>
void OdsVisit(IO& io, BSIG& s) {
  io(s.Signature);
  io(s.Length);
}
template <class IO>
void OdsVisit(IO& io, WSIG& s) {
  io(s.Signature);
  io(s.Length);
}
template <class IO>
void OdsVisit(IO& io, LSIG& s) {
  io(s.Signature);
  io(s.Length);
}

// Record signatures as the header decoder reports them (a byte-form signature is its low byte).
enum : WORD {
  SIG_CD_PARAGRAPH = 0x0081,       // byte
  SIG_CD_PABDEFINITION = 0xFF82,   // word
  SIG_CD_PABREFERENCE = 0x0083,    // byte
  SIG_CD_TEXT = 0xFF85,            // word
  SIG_CD_FONTTABLE = 0xFF8B,       // word, only in $Fonts
  SIG_CD_IMAGESEGMENT = 0x007C,    // long
  SIG_CD_IMAGEHEADER = 0x007D,     // long
  SIG_CD_GRAPHIC = 0x0099,         // long
  SIG_CD_TABLEBEGIN = 0x00A3,      // byte
  SIG_CD_TABLECELL = 0x00A4,       // byte
  SIG_CD_TABLEEND = 0x00A5,        // byte
  SIG_CD_BAR = 0xFFAC,             // word, the bar of a collapsible section
  SIG_CD_V4HOTSPOTBEGIN = 0xFFAD,  // word
  SIG_CD_V4HOTSPOTEND = 0x00AE,    // byte
  SIG_CD_HREF = 0xFFF6,            // word, a CDRESOURCE
  SIG_CD_BEGIN = 0x00DD,           // byte
  SIG_CD_END = 0x00DE,             // byte
};

// The form a signature is written in: word form for 0xFFxx, long form for the image records
// above, byte form otherwise (the long and byte forms cannot be told apart by the value alone).
CdForm CdSignatureForm(WORD signature);
BYTE CdHeaderSize(CdForm form);

struct CdHeader {
  CdForm form = CdForm::kByte;
  WORD signature = 0;
  DWORD length = 0;      // as stored: 0 means "header only"
  BYTE header_size = 0;  // 2, 4 or 6
};

// Decodes the header at the front of `at`. ERR_ODS_SHORT when `at` is shorter than the header.
[[nodiscard]] STATUS CdReadHeader(std::span<const BYTE> at, CdHeader* out);

// Whether a header of the given form can carry the signature and length: ERR_ODS_BAD for a
// signature the form cannot carry (word form needs 0xFFxx; long and byte form a value below
// 0x100) or a non-zero length shorter than the header; ERR_ODS_TOO_LARGE for a length past the
// form's limit (see above).
[[nodiscard]] STATUS CdCheckHeader(CdForm form, WORD signature, uint64_t length);
// Appends a header after CdCheckHeader (nothing is appended when it fails).
[[nodiscard]] STATUS CdAppendHeader(CdForm form, WORD signature, DWORD length,
                                    std::vector<BYTE>* out);

// Appends the pad byte that follows a record of odd length in a stream.
void CdAppendPad(DWORD record_length, std::vector<BYTE>* out);

// Appends a whole record as it is (its bytes are not checked) and its pad byte.
void CdAppendRecord(std::span<const BYTE> record, std::vector<BYTE>* out);

// One record of a stream.
struct CdRecord {
  CdHeader header;
  size_t offset = 0;            // from the start of the stream
  std::span<const BYTE> bytes;  // header included: `length` bytes, or the header alone for 0
};

// Reads the record at stream[*offset] and moves *offset to the next one (past the pad byte).
// ERR_ODS_SHORT when the header or the record runs past the end of the stream (*offset is then
// unchanged); ERR_ODS_BAD for a length shorter than the header (other than 0).
[[nodiscard]] STATUS CdNextRecord(std::span<const BYTE> stream, size_t* offset, CdRecord* out);

// Called for each record; a non-zero STATUS stops the walk and is returned by it.
using CdRecordAction = std::function<STATUS(const CdRecord& record)>;

// Calls `action` for every record of a stream (records only, no type word), in order. Stops at
// the first record that cannot be read and returns CdNextRecord's status; the records before it
// have been handed out. A trailing lone byte (a stream cut inside a header) is ERR_ODS_SHORT.
[[nodiscard]] STATUS EnumCdRecords(std::span<const BYTE> stream, const CdRecordAction& action);

// The same for a rich-text item value: the TYPE_COMPOSITE word, then the records.
// ERR_ODS_SHORT when the value is shorter than the type word, ERR_ITEM_TYPE for another type.
[[nodiscard]] STATUS EnumCompositeBuffer(std::span<const BYTE> value, const CdRecordAction& action);

}  // namespace platform
