/*
 * Keeps named values findable by hash while preserving their entry order: symbols stand in a
 * deque, and the index maps each name to its position there. Removal only empties and marks the
 * entry, so the other positions stay true. Once enough marked entries pile up, compact drops them
 * and renumbers the index.
 */
#include "platform/sfl/sfl_symtab.h"

#include <string>

namespace {

// Removed symbols leave an entry with an empty name and a special marker in
// `data`, so positions in the index stay valid; compaction rebuilds both.
char g_removed_marker;

bool is_removed(const sfl_symbol& symbol) { return symbol.data == &g_removed_marker; }

void compact(sfl_symtab* table) {
    std::deque<sfl_symbol> kept;
    for (auto& symbol : table->symbols)
        if (!is_removed(symbol)) kept.push_back(std::move(symbol));
    table->symbols.swap(kept);
    table->index.clear();
    for (std::size_t i = 0; i < table->symbols.size(); ++i)
        table->index.emplace(table->symbols[i].name, i);
    table->removed = 0;
}

}  // namespace

sfl_symtab* sfl_symtab_new() { return new sfl_symtab; }

void sfl_symtab_delete(sfl_symtab* table) { delete table; }

sfl_symbol* sfl_symtab_find(const sfl_symtab* table, std::string_view name) {
    if (!table) return nullptr;
    auto found = table->index.find(std::string(name));
    if (found == table->index.end()) return nullptr;
    return const_cast<sfl_symbol*>(&table->symbols[found->second]);
}

sfl_symbol* sfl_symtab_put(sfl_symtab* table, std::string_view name, std::string_view value) {
    if (!table) return nullptr;
    if (sfl_symbol* symbol = sfl_symtab_find(table, name)) {
        // An existing symbol keeps its place and its data pointer; a name removed earlier counts
        // as new and goes to the end.
        symbol->value.assign(value);
        return symbol;
    }
    table->symbols.push_back(sfl_symbol{std::string(name), std::string(value), nullptr});
    table->index.emplace(std::string(name), table->symbols.size() - 1);
    return &table->symbols.back();
}

bool sfl_symtab_remove(sfl_symtab* table, std::string_view name) {
    if (!table) return false;
    auto found = table->index.find(std::string(name));
    if (found == table->index.end()) return false;
    sfl_symbol& symbol = table->symbols[found->second];
    symbol.name.clear();
    symbol.value.clear();
    symbol.data = &g_removed_marker;
    table->index.erase(found);
    // With 33 entries the 17th removal compacts (17 > 16), with 34 the 18th does. Up to 16 gaps
    // are left alone, so small tables aren't rebuilt again and again. The symbol reference must
    // not be used after compact.
    if (++table->removed > 16 && table->removed > table->symbols.size() / 2) compact(table);
    return true;
}

std::string sfl_symtab_value(const sfl_symtab* table, std::string_view name,
                             std::string_view fallback) {
    const sfl_symbol* symbol = sfl_symtab_find(table, name);
    return symbol ? symbol->value : std::string(fallback);
}

std::size_t sfl_symtab_size(const sfl_symtab* table) { return table ? table->index.size() : 0; }

std::size_t sfl_symtab_each(const sfl_symtab* table,
                            const std::function<bool(const sfl_symbol&)>& visit) {
    if (!table) return 0;
    std::size_t visited = 0;
    for (const auto& symbol : table->symbols) {
        if (is_removed(symbol)) continue;
        ++visited;
        // The symbol that ends the walk is counted too: of three, false on the second gives 2.
        // visit must not add or remove symbols, as that can invalidate the loop's iterator.
        if (!visit(symbol)) break;
    }
    return visited;
}
