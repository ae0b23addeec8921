// Which error mails go out. Every level-1 line is mailed to the administrators, but an identical
// mail (same server, message, status and recipients) goes out at most once per
// kErrorMailRepeatMinutes per server: a line that every process start or every message writes
// again (the load banner, a broken filter formula) would otherwise send one mail per process or
// per message. The console, the server log and the Log documents keep every line.
//
// The record must hold across the server's processes and across their restarts (each `zoza`
// command is a process of its own, and the shared block goes with the last process that holds
// it), so it lives in the configuration database: one profile document per server
// (kErrorMailProfile, its user name the server's name), whose item kSentMailsItem lists the mails
// sent within the interval, one entry "<key> <seconds>" each: the mail's key (16 hex digits) and
// when it was sent (seconds since 1970, UTC). Checking and recording happen in one transaction of
// the database, so two processes that log the same line at once send one mail.
//
// Thread-safety: any thread; the database serialises the processes. A level-1 line must not be
// logged while the same thread holds a write transaction on the configuration database (the
// record would wait for it until the busy timeout, then mail anyway).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace zodi {

// One hour: an error that lasts is mailed again every hour while it lasts (a reminder that it
// still needs attention, 24 mails a day at most), a new or different error at once; a storm of
// identical lines (one per process start or per message) costs one mail an hour.
inline constexpr int64_t kErrorMailRepeatMinutes = 60;
// Distinct mails remembered at once; the oldest are forgotten first (a burst of distinct lines
// then may repeat a mail before its hour is out, but the record stays small).
inline constexpr size_t kMaxRememberedErrorMails = 500;

inline constexpr char kErrorMailProfile[] = "ZodiErrorMails";
inline constexpr char kSentMailsItem[] = "SentMails";

// The identity of one error mail (FNV-1a over its parts).
uint64_t ErrorMailKey(std::string_view server, std::string_view message, platform::STATUS status,
                      std::string_view recipients);

// Given the entries of kSentMailsItem and the time now, whether the mail `key` goes out. The
// entries are updated: those outside the interval dropped (also those dated later than now, after
// the clock was set back), the mail recorded when it goes out, the oldest dropped beyond
// kMaxRememberedErrorMails.
bool ShouldSendErrorMail(std::vector<std::string>* entries, uint64_t key, int64_t now_seconds);

// ShouldSendErrorMail on the server's record in the configuration database, read and written in
// one transaction; a mail the committed record already holds within the interval is refused on
// a plain read, without the transaction. When the record cannot be read or written the mail goes
// out (true): a missing mail is worse than a repeated one.
bool ClaimErrorMail(platform::DBHANDLE db, std::string_view lmbcs_server, uint64_t key,
                    int64_t now_seconds);

}  // namespace zodi
