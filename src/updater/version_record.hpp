// version.json: read leniently, replaced atomically through version.json.pelko_tmp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "manifest/local_version.hpp"
#include "updater/install_dir.hpp"

namespace pelko::updater {

// The record, or none for any problem at all (missing, unreadable, not UTF-8, not the expected JSON).
// A link at version.json is followed: reading cannot redirect a write.
std::optional<manifest::LocalVersion> read_local(const std::filesystem::path& install_dir);
std::optional<manifest::LocalVersion> read_local(const InstallDir& dir);

// Strict parse of the file's bytes: no byte-order mark, each known member once and a string.
std::optional<manifest::LocalVersion> parse_local_version(std::string_view bytes);
// The exact bytes written: two-space indent, no final line break.
std::string serialize_local_version(const manifest::LocalVersion& record);

// Replaces version.json through its temporary file: link checks, create, write, fsync, check, rename.
// The path form opens the install folder first; the download run passes the `InstallDir` it holds.
Result<void> write_version_file_atomic(const std::filesystem::path& install_dir, const manifest::LocalVersion& record);
Result<void> write_version_file_atomic(const InstallDir& dir, const manifest::LocalVersion& record);

// Fsyncs the install folder so that the rename survives a crash.
Result<void> sync_install_directory(const std::filesystem::path& install_dir);
Result<void> sync_install_directory(const InstallDir& dir);

}  // namespace pelko::updater
