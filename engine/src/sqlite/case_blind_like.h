// The user's PRAGMA case_sensitive_like (set in a query tab) makes LIKE tell ASCII letters'
// case apart, so a page's "contains", "starts with" and "ends with" filters would find fewer
// rows. While this lives, the connection's LIKE is SQLite's default; the user's setting is put
// back after.
#pragma once

#include <sqlite3.h>

namespace ovrin::sqlite {

class CaseBlindLike {
public:
    // Nothing for a page without filters, which no LIKE of the user's can change.
    CaseBlindLike(sqlite3* db, bool filtered);
    ~CaseBlindLike();
    CaseBlindLike(const CaseBlindLike&) = delete;
    CaseBlindLike& operator=(const CaseBlindLike&) = delete;

private:
    sqlite3* db_;
    bool sensitive_ = false;  // the user's LIKE told case apart
};

}  // namespace ovrin::sqlite
