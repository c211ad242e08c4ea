#pragma once
// The saved-sessions list, deleting a session and the crash-recovery list.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "store/database.hpp"

namespace talvo::store {

// The id check of the commands that name a session by id: "Invalid session
// ID" for an id that could reach outside a folder, and for the ids of the
// system rows, which no page may create, change or delete.
Status check_user_session_id(std::string_view id);
// The same without the system-row refusal (readers only).
Status check_session_id(std::string_view id);

// JSON text of every user session, newest first, with its sample counts.
Result<std::string> list_sessions_json(Database& db);

// Deletes the session with its samples (one transaction) and, by cascade,
// its markers. An unknown id succeeds.
Status delete_session(Database& db, std::string_view id);

// JSON text of the sessions still "recording", newest first.
Result<std::string> incomplete_sessions_json(Database& db);

// "%Y-%m-%dT%H:%M:%S.mmmZ" in UTC; "" when not representable.
std::string utc_millis_text(std::int64_t ms);

}  // namespace talvo::store
