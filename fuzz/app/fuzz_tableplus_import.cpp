// The TablePlus import on arbitrary bytes, XML or binary, read as both of its files at once
// (one property list can hold connection entries and group entries). A list it accepts has
// every entry either skipped, refused for a port it cannot read, or imported as a record the store can keep, with no secret,
// SSH settings only on a PostgreSQL record that asked for them, and only a group name that
// the list names. Whatever the guard in front of libplist lets through, libplist builds
// within the guard's limits.
#include "connections/PropertyListGuard.h"
#include "connections/TablePlusImport.h"
#include "invariants.h"

#include <QSet>

#include <plist/plist.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// libplist's tree walked without recursion; aborts past the guard's limits.
void checkWithinLimits(plist_t root)
{
    qint64 values = 0;
    std::vector<std::pair<plist_t, int>> pending{{root, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (++values > PropertyListGuard::maxValues || depth > PropertyListGuard::maxDepth + 1)
            std::abort();
        if (plist_get_node_type(node) == PLIST_ARRAY) {
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
                pending.emplace_back(plist_array_get_item(node, i), depth + 1);
        } else if (plist_get_node_type(node) == PLIST_DICT) {
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                // Without the key: libplist's copy of a key holding a NUL asserts.
                plist_t value = nullptr;
                plist_dict_next_item(node, it, nullptr, &value);
                if (!value)
                    break;
                pending.emplace_back(value, depth + 1);
            }
            free(it);
        }
    }
}

void checkImported(const ImportedConnection& item, const QSet<QString>& groupNames)
{
    const ConnectionConfig& c = item.config;
    if (item.password || item.sshPassword || c.importedFrom != QLatin1String("TablePlus"))
        std::abort();
    if (item.groupName && !groupNames.contains(*item.groupName))
        std::abort();
    const ConnectionConfig fresh;
    if (c.kind == DatabaseKind::sqlite && (c.host != fresh.host || c.port != fresh.port || c.useSSH))
        std::abort();
    if (!c.useSSH
        && (c.sshHost != fresh.sshHost || c.sshPort != fresh.sshPort || c.sshUser != fresh.sshUser
            || c.sshAuth != fresh.sshAuth || c.sshKeyPath != fresh.sshKeyPath))
        std::abort();
    checkStorable(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    if (PropertyListGuard::check(bytes) == PropertyListGuard::Verdict::fits) {
        plist_t parsed = nullptr;
        plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &parsed);
        if (parsed) {
            checkWithinLimits(parsed);
            plist_free(parsed);
        }
    }
    const Expected<TablePlusImport, EngineError> result = importTablePlus(bytes, bytes, QStringLiteral("Connections.plist"));
    if (!result.has_value()) {
        if (result.error().code != QLatin1String("IMPORT") || result.error().fingerprint)
            std::abort();
        return 0;
    }

    // Accepted: the bytes are a property list whose root is an array of dictionaries.
    plist_t parsed = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &parsed);
    const std::unique_ptr<void, void (*)(plist_t)> root(parsed, plist_free);
    if (!parsed || plist_get_node_type(parsed) != PLIST_ARRAY)
        std::abort();
    QSet<QString> groupNames;
    const uint32_t entries = plist_array_get_size(parsed);
    for (uint32_t i = 0; i < entries; ++i) {
        plist_t entry = plist_array_get_item(parsed, i);
        if (plist_get_node_type(entry) != PLIST_DICT)
            std::abort();
        plist_t id = plist_dict_get_item(entry, "ID");
        plist_t name = plist_dict_get_item(entry, "Name");
        if (plist_get_node_type(id) == PLIST_STRING && plist_get_node_type(name) == PLIST_STRING)
            groupNames.insert(QString::fromUtf8(plist_get_string_ptr(name, nullptr)));
    }

    const TablePlusImport& import = result.value();
    if (qsizetype(entries) != import.imported.size() + import.skipped.size() + import.refused.size())
        std::abort();
    for (const ImportedConnection& item : import.imported)
        checkImported(item, groupNames);
    return 0;
}
