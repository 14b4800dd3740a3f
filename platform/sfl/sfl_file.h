// Files: whole-file reads, unique temporary files, atomic replacement.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// The whole content of the file, or nothing when it cannot be read.
std::optional<std::string> sfl_file_read_all(const std::string& path);

// Creates a new empty file with an unpredictable name in `folder` (empty:
// the current folder), made of the prefix, random letters and digits, and
// the extension ("tmp" gives ".tmp"), owner-only permissions; the name is
// created exclusively, so it never hits an existing file.  Returns the path
// ("" on failure).
std::string sfl_temp_name_make(const std::string& folder, std::string_view prefix = "",
                               std::string_view extension = "tmp");

// Writes the content to a temporary file beside `path`, flushes it and
// renames it over `path` (the old file's permissions are kept; a new file
// gets `new_mode`).  false on failure, the old file untouched.
bool sfl_file_replace(const std::string& path, std::string_view content,
                      std::string* error = nullptr, unsigned new_mode = 0644);

bool sfl_file_exists(const std::string& path);

// Opens a log file for appending, created owner-only (0600); an existing
// file is made owner-only too, as logs may name users and addresses.
// Null when it cannot be opened.
std::FILE* sfl_file_open_log(const std::string& path);
