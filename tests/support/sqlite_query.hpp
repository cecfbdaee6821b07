#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace morvane::testing {

// Runs SQL on a database file directly, as another program would; rows come
// back one per line with "|" between columns.
inline std::string sqlite_query(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(reinterpret_cast<const char*>(file.u8string().c_str()), &db);
    std::string out;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* sink, int columns, char** values, char**) {
            auto& text = *static_cast<std::string*>(sink);
            for (int i = 0; i < columns; ++i) text += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
            text += "\n";
            return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
}

}  // namespace morvane::testing
