// Profiles: notes found by profile name and user name instead of by note ID.
#include <sqlite3.h>

#include "platform/storage/internal.h"

namespace platform {
namespace storage {
namespace {

// Looks up the note ID of the profile row for exactly this name and user. No row answers
// ERR_NOTE_NOT_FOUND, and any other step result goes through StatusFromSqlite. Both callers hold
// db->mu around the call.
STATUS FindProfile(DbObject* db, std::string_view profile, std::string_view user, NOTEID* id) {
  STATUS st;
  sqlite3_stmt* s = db->conn->Prepare("SELECT note FROM profiles WHERE name=? AND user=?", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  BindText(s, 1, profile);
  BindText(s, 2, user);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    *id = static_cast<NOTEID>(sqlite3_column_int64(s, 0));
    return NOERROR;
  }
  return rc == SQLITE_DONE ? ERR_NOTE_NOT_FOUND : StatusFromSqlite(rc);
}

}  // namespace
}  // namespace storage

using namespace storage;

STATUS NSFProfileOpen(DBHANDLE h, std::string_view profile, std::string_view user,
                      bool create_if_missing, NOTEHANDLE* out) {
  DbObject* db = CheckDb(h);
  // *out is cleared only once it is known to be usable, so each later failure leaves NULLHANDLE in
  // it.
  if (db == nullptr || out == nullptr) return ERR_INVALID_HANDLE;
  *out = NULLHANDLE;
  // The user may be empty, but the profile name may not.
  if (profile.empty() || profile.size() > 255 || user.size() > 1024) return ERR_INVALID_ARGUMENT;
  NOTEID id = 0;
  STATUS st;
  {
    // The database lock covers only the lookup. It is released before NSFNoteOpen or NSFNoteCreate
    // runs.
    std::lock_guard lock(db->mu);
    st = FindProfile(db, profile, user, &id);
  }
  if (st == NOERROR) return NSFNoteOpen(h, id, 0, out);
  // Any failure other than not found is returned as it is, even when create_if_missing is set.
  if (st != ERR_NOTE_NOT_FOUND || !create_if_missing) return st;
  NOTEHANDLE note = NULLHANDLE;
  st = NSFNoteCreate(h, &note);
  if (st != NOERROR) return st;
  // A created note is only marked as a profile in memory. It has no row here until it is updated.
  note->note_class = NOTE_CLASS_PROFILE;
  note->is_profile = true;
  note->profile_name.assign(profile);
  note->profile_user.assign(user);
  *out = note;
  return NOERROR;
}

STATUS NSFProfileGetField(DBHANDLE h, std::string_view profile, std::string_view user,
                          std::string_view field, WORD* type, std::vector<BYTE>* value) {
  UniqueNote note;
  // Opens without creating, so a missing profile answers ERR_NOTE_NOT_FOUND.
  STATUS st = NSFProfileOpen(h, profile, user, false, note.out());
  if (st != NOERROR) return st;
  std::span<const BYTE> v;
  WORD t = 0;
  st = NSFItemInfo(note.get(), field, nullptr, &t, &v);
  if (st != NOERROR) return st;
  if (type != nullptr) *type = t;
  // v is a view into the note's item, so the bytes are copied out.
  if (value != nullptr) value->assign(v.begin(), v.end());
  return NOERROR;
}

STATUS NSFProfileSetField(DBHANDLE h, std::string_view profile, std::string_view user,
                          std::string_view field, WORD type, std::span<const BYTE> data) {
  UniqueNote note;
  STATUS st = NSFProfileOpen(h, profile, user, true, note.out());
  if (st != NOERROR) return st;
  // Deleting first and then appending replaces the field whole. A field that was absent is not an
  // error.
  st = NSFItemDelete(note.get(), field);
  if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  st = NSFItemAppend(note.get(), ITEM_SUMMARY, field, type, data);
  if (st != NOERROR) return st;
  return NSFProfileUpdate(note.get());
}

STATUS NSFProfileUpdate(NOTEHANDLE h) {
  NoteObject* n = CheckNote(h);
  // Only notes opened or created through NSFProfileOpen carry is_profile.
  if (n == nullptr || !n->is_profile) return ERR_INVALID_HANDLE;
  // Profiles are settings: the last writer wins, as with notes.ini.
  return NSFNoteUpdate(h, UPDATE_FORCE);
}

STATUS NSFProfileDelete(DBHANDLE h, std::string_view profile, std::string_view user) {
  DbObject* db = CheckDb(h);
  if (db == nullptr) return ERR_INVALID_HANDLE;
  NOTEID id = 0;
  STATUS st;
  {
    std::lock_guard lock(db->mu);
    st = FindProfile(db, profile, user, &id);
  }
  if (st != NOERROR) return st;
  return NSFNoteDelete(h, id, 0);
}

}  // namespace platform
