// STATUS codes of the platform layer and their error texts. A non-zero STATUS always has a text;
// the add-in log appends it to a console line, log documents store it.
//
// Numbers that the mail server fixes (ERR_EM_CONTINUE 725, the "no more values" status of a name
// lookup 0x311) are kept as they are; every other number is our own, grouped by area. Thread-safe:
// the table is constant.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

// X(name, value, text)
// clang-format off
#define Z_STATUS_CODES(X)                                                                 \
  /* general */                                                                           \
  X(ERR_MEMORY, 0x0001, "Insufficient memory")                                            \
  X(ERR_INVALID_HANDLE, 0x0002, "Invalid handle")                                         \
  X(ERR_INVALID_ARGUMENT, 0x0003, "Invalid argument")                                     \
  X(ERR_BUFFER_TOO_SMALL, 0x0004, "Buffer is too small for the value")                    \
  X(ERR_INTERNAL, 0x0005, "Internal error")                                               \
  X(ERR_NOT_INITIALIZED, 0x0006, "The platform has not been initialized")                 \
  X(ERR_NOT_FOUND, 0x0007, "Entry not found")                                             \
  X(ERR_NAME_TOO_LONG, 0x0008, "Name is too long")                                        \
  X(ERR_UNSUPPORTED, 0x0009, "Operation is not supported")                                \
  X(ERR_EXCEPTION, 0x000A, "An unexpected exception was caught")                          \
  X(ERR_IO, 0x000B, "File read or write error")                                           \
  X(ERR_INJECTED, 0x000C, "Failure injected for a test")                                  \
  /* databases */                                                                         \
  X(ERR_DB_NOT_FOUND, 0x0200, "File does not exist")                                      \
  X(ERR_DB_EXISTS, 0x0201, "Database already exists")                                     \
  X(ERR_DB_CORRUPT, 0x0202, "Database is damaged or is not a database")                   \
  X(ERR_DB_BUSY, 0x0203, "Database is in use by another process and could not be locked") \
  X(ERR_DB_FULL, 0x0204, "Database or disk is full")                                      \
  X(ERR_DB_READONLY, 0x0205, "Database is read-only")                                     \
  X(ERR_PATH_OUTSIDE_DATA, 0x0206, "Path leaves the server data directory")               \
  X(ERR_BAD_PATH, 0x0207, "Invalid database path")                                        \
  X(ERR_DB_IO, 0x0208, "Database file could not be read or written")                      \
  X(ERR_OBJECT_NOT_FOUND, 0x0210, "Database object does not exist")                       \
  X(ERR_OBJECT_RANGE, 0x0211, "Read or write beyond the end of a database object")        \
  X(ERR_OBJECT_TOO_LARGE, 0x0212, "Database object is too large")                         \
  /* notes and items */                                                                   \
  X(ERR_NOTE_NOT_FOUND, 0x0240, "Note item not found")                                    \
  X(ERR_NOTE_DELETED, 0x0241, "Document has been deleted")                                \
  X(ERR_NOTE_CORRUPT, 0x0242, "Document is damaged and cannot be read")                   \
  X(ERR_ITEM_NOT_FOUND, 0x0243, "Note item not found")                                    \
  X(ERR_ITEM_TYPE, 0x0244, "Item is not of the expected data type")                       \
  X(ERR_ITEM_TOO_LARGE, 0x0245, "Item value is too large")                                \
  X(ERR_BAD_VALUE, 0x0246, "Item value is damaged or truncated")                          \
  X(ERR_ITEM_NAME, 0x0247, "Invalid item name")                                           \
  X(ERR_NOTE_UNSIGNED, 0x0248, "Document is not signed")                                  \
  X(ERR_LIST_INDEX, 0x0249, "List index is out of range")                                 \
  X(ERR_NOTE_CONFLICT, 0x024A, "Document has been changed by another user")               \
  /* canonical structures */                                                              \
  X(ERR_ODS_SHORT, 0x0280, "Record is shorter than its length says")                      \
  X(ERR_ODS_BAD, 0x0281, "Record is damaged")                                             \
  X(ERR_ODS_TOO_LARGE, 0x0282, "Value is too large for its length field")                  \
  /* extension hooks (725 is the server's continue code) */                               \
  X(ERR_EM_ALREADY_REGISTERED, 0x02C0, "Extension hook is already registered")            \
  X(ERR_EM_NOT_REGISTERED, 0x02C1, "Extension hook is not registered")                    \
  X(ERR_EM_CALLBACK_FAILED, 0x02C2, "Extension hook callback failed")                     \
  X(ERR_EM_CONTINUE, 0x02D5, "Extension hook: continue")                                  \
  /* directory and names */                                                               \
  X(ERR_NAME_NOT_FOUND, 0x0300, "Name not found in the directory")                        \
  X(ERR_NAME_BAD, 0x0301, "Invalid name")                                                 \
  X(ERR_NAMES_NO_MORE_VALUES, 0x0311, "No more values for this name")                     \
  X(ERR_NAMES_NOT_OPEN, 0x0312, "Directory could not be opened")                          \
  /* views */                                                                             \
  X(ERR_VIEW_NOT_FOUND, 0x0340, "View or design note not found")                          \
  X(ERR_VIEW_KEY_NOT_FOUND, 0x0341, "Key not found in view")                              \
  X(ERR_VIEW_BAD_POSITION, 0x0342, "Invalid position in the view")                        \
  X(ERR_VIEW_CORRUPT, 0x0343, "View index is damaged")                                    \
  /* formulas */                                                                          \
  X(ERR_FORMULA_SYNTAX, 0x0380, "Formula error")                                          \
  X(ERR_FORMULA_UNKNOWN_FUNCTION, 0x0381, "Unknown @function")                            \
  X(ERR_FORMULA_LIMIT, 0x0382, "Formula exceeds a size or nesting limit")                 \
  X(ERR_FORMULA_EVAL, 0x0383, "Formula evaluation error")                                 \
  X(ERR_FORMULA_NO_MAIN, 0x0384, "Formula has no main or selection expression")           \
  /* mail */                                                                              \
  X(ERR_MAIL_NO_RECIPIENTS, 0x0400, "Message has no recipients")                          \
  X(ERR_MAIL_NO_MAILBOX, 0x0401, "Mail box could not be opened")                          \
  X(ERR_MQ_NOT_FOUND, 0x0402, "Message queue does not exist")                             \
  X(ERR_MQ_EXISTS, 0x0403, "Message queue already exists")                                \
  /* agents */                                                                            \
  X(ERR_AGENT_NOT_FOUND, 0x0440, "Agent not found")                                       \
  X(ERR_AGENT_FAILED, 0x0441, "Agent failed")                                             \
  X(ERR_AGENT_BAD_DESIGN, 0x0442, "Agent design is not valid")                            \
  /* LDAP */                                                                              \
  X(ERR_LDAP_CONNECT, 0x0480, "Unable to connect to the LDAP server")                     \
  X(ERR_LDAP_BIND, 0x0481, "LDAP bind failed")                                            \
  X(ERR_LDAP_SEARCH, 0x0482, "LDAP search failed")                                        \
  X(ERR_LDAP_TIMEOUT, 0x0483, "LDAP operation timed out")                                 \
  X(ERR_LDAP_SERVER_DOWN, 0x0484, "LDAP server is not available")                         \
  X(ERR_LDAP_NO_RESULT, 0x0485, "LDAP search returned no entries")                        \
  X(ERR_LDAP_INVALID_CREDENTIALS, 0x0486, "LDAP bind name or password is not valid")       \
  X(ERR_LDAP_FILTER, 0x0487, "LDAP search filter is not valid")                            \
  X(ERR_LDAP_NO_SUCH_OBJECT, 0x0488, "LDAP entry or search base does not exist")           \
  X(ERR_LDAP_NO_VALUES, 0x0489, "LDAP entry has no values for the attribute")              \
  X(ERR_LDAP_BAD_ADDRESS, 0x048A, "LDAP server host name or port is not valid")            \
  X(ERR_LDAP_NOT_OPEN, 0x048B, "LDAP connection is not open")                              \
  X(ERR_LDAP_TLS, 0x048C, "LDAP TLS session could not be set up")                         \
  /* operating system */                                                                  \
  X(ERR_SHM_CREATE, 0x04C0, "Unable to create shared memory")                             \
  X(ERR_SHM_MAP, 0x04C1, "Unable to map shared memory")                                   \
  X(ERR_LOAD_LIBRARY, 0x04C2, "Unable to load library")                                   \
  X(ERR_LOAD_SYMBOL, 0x04C3, "Library entry point not found")                             \
  X(ERR_SHM_SIZE, 0x04C4, "Shared memory object exists with another size")                 \
  /* add-in services: server identity and statistics */                                    \
  X(ERR_NO_SERVER_NAME, 0x04D0, "The server's name is not set (notes.ini ServerName)")     \
  X(ERR_NO_DOMAIN, 0x04D1, "The server's mail domain is not set (notes.ini Domain)")       \
  X(ERR_STAT_TYPE, 0x04D2, "Statistic exists with another value type")                     \
  /* text and time */                                                                     \
  X(ERR_TRANSLATE, 0x0500, "Text could not be translated")                                \
  X(ERR_TIME_PARSE, 0x0501, "Unable to interpret time or date")                           \
  X(ERR_TIME_RANGE, 0x0502, "Time or date is out of range")                               \
  X(ERR_SETTINGS_IO, 0x0503, "Unable to read or write notes.ini")                      \
  /* RFC 822 conversion (tools) */                                                        \
  X(ERR_MAILCONV_NOTE_HAS_BODY, 0x0540, "Note already has a Body; import needs a new note") \
  X(ERR_MAILCONV_TOO_LARGE, 0x0541, "Message is too large to import")                    \
  X(ERR_MAILCONV_NO_BODY, 0x0542, "Note has no MIME Body to export")                     \
  X(ERR_MAILCONV_BODY_TYPE, 0x0543, "Body item is not an intact MIME part")              \
  X(ERR_MAILCONV_OBJECT_MISSING, 0x0544, "MIME part body object not found")              \
  X(ERR_MAILCONV_OBJECT_COMPRESSED, 0x0545, "MIME part body object is compressed") \
  X(ERR_MAILCONV_BAD_ADDRESS, 0x0546, "Address is not valid (a control character or unbalanced angle brackets)") \
  /* protected settings and the administration tools */                                  \
  X(ERR_SECRET_NO_KEY, 0x0580, "The server's secret key is not set (notes.ini ZozaSecretKey)") \
  X(ERR_SECRET_BAD_KEY, 0x0581, "The server's secret key is not valid")                   \
  X(ERR_SECRET_DAMAGED, 0x0582, "Protected value is damaged or was protected with another key") \
  X(ERR_SECRET_CRYPTO, 0x0583, "Encryption or random number generation failed")           \
  X(ERR_ADMIN_SYNTAX, 0x0590, "File is not well formed")                                  \
  X(ERR_ADMIN_CONTENT, 0x0591, "File content is not valid")                               \
  X(ERR_ADMIN_FILE, 0x0592, "File named in the configuration cannot be read")             \
  X(ERR_ADMIN_DATADIR, 0x0593, "Data directory cannot be created or is not a data directory")
// clang-format on

#define Z_STATUS_CONST(name, value, text) inline constexpr STATUS name = value;
Z_STATUS_CODES(Z_STATUS_CONST)
#undef Z_STATUS_CONST

// The error text of a status: "" for NOERROR, the table's text for a known code, and
// "Unknown error 0x...." for any other value.
std::string_view StatusText(STATUS status);

// OSLoadString-style bounded copy of the error text into buf (always NUL-terminated when size > 0).
// Returns the number of bytes written, not counting the NUL.
WORD OSLoadString(STATUS status, char* buf, WORD size);

// The symbolic name ("ERR_DB_BUSY"), for diagnostics and tests.
std::string_view StatusName(STATUS status);

}  // namespace platform
