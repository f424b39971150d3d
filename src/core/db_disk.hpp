// What the data folder's disk and temporary folder need beside storage: a
// full disk said plainly, leftovers of a stopped copy cleared, and the text
// encoding field of a database header.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace db {

namespace fs = std::filesystem;

// True when `e` says the disk is full: SQLite's SQLITE_FULL, or a file error
// with ENOSPC. Never throws.
bool is_full(const std::exception& e) noexcept;
// The translated sentence for a write that found the disk full.
std::string full_message();

// What a stopped restore or backup left behind: temporary copies of a
// process that no longer runs (and unnamed ones older than a day) in the
// temporary folder, and half-packed ".xz.part" files in BACKUPS. Another
// running copy's files are never touched. For the program's start, before
// anything of this run makes such a file. Gives how many files went.
int clean_leftovers();

// The text encoding field of an SQLite file's header (bytes 56-59), or
// nullopt when the file is missing or too short.
std::optional<uint32_t> encoding_field(const fs::path& p);
// Writes `field` into the header of `p`, which no connection may have open,
// when SQLite reads both values as the same encoding (stray high bits, as a
// bad restore once copied in, stop VACUUM and so every copy). False when the
// field already matches or the two mean different encodings.
bool mend_encoding(const fs::path& p, uint32_t field = 1);

}  // namespace db
