// Symbol tables: named text values kept in the order of their first entry.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sfl_symbol {
    std::string name;
    std::string value;
    void* data = nullptr;  // free for the owner's use; never freed by the table
};

// Walk a table with sfl_symtab_each: `symbols` also holds the empty places
// of removed symbols.  Symbol pointers stay valid while symbols are added;
// removing one may move the others.
struct sfl_symtab {
    std::deque<sfl_symbol> symbols;                      // entry order
    std::unordered_map<std::string, std::size_t> index;  // name -> position
    std::size_t removed = 0;                             // tombstones in `symbols`
};

// A new, empty table (never nullptr; free it with sfl_symtab_delete).
sfl_symtab* sfl_symtab_new();
// Frees the table and its symbols; nullptr is ignored.
void sfl_symtab_delete(sfl_symtab* table);
// The symbol of that name (names compare byte by byte), or nullptr.
sfl_symbol* sfl_symtab_find(const sfl_symtab* table, std::string_view name);
// Sets the symbol's value, creating it at the end when new; returns it.
sfl_symbol* sfl_symtab_put(sfl_symtab* table, std::string_view name, std::string_view value);
// Removes the symbol; true when there was one.
bool sfl_symtab_remove(sfl_symtab* table, std::string_view name);
// The value, or `fallback` when the name is absent (or the table is nullptr).
std::string sfl_symtab_value(const sfl_symtab* table, std::string_view name,
                             std::string_view fallback = "");
std::size_t sfl_symtab_size(const sfl_symtab* table);
// Calls `visit` for every symbol in entry order until it returns false;
// returns the number of symbols visited.
std::size_t sfl_symtab_each(const sfl_symtab* table,
                            const std::function<bool(const sfl_symbol&)>& visit);
