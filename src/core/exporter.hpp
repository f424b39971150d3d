// Whole-database export and restore: what the rest of the program reads of it.
#pragma once

#include <array>
#include <string_view>

namespace exporter {

// Settings keys that belong to this install and never leave it: the local-only
// keys, the sign-in keys and the install's own state. A key may stand twice;
// readers treat the list as a set.
inline constexpr std::array<std::string_view, 18> IDENTITY = {
    // local only
    "evds_key", "server_token", "cloud_backup_secret", "guest_mode", "guest_key",
    // sign-in
    "server_token", "server_email", "server_user", "guest_key", "guest_mode",
    "cloud_backup_secret", "sync_key",
    // the install's own state
    "price_source", "last_cloud_backup", "last_cloud_backup_error", "last_cloud_backup_try",
    "guest_backup_card", "update_seen"};

}  // namespace exporter
