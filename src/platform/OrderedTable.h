#pragma once

#include <QHash>
#include <QList>

namespace quire {

// Key-to-value table that keeps insertion order and compares keys exactly (letter case
// included): the run's recipient table, the address-list table and the page table.
template <typename Key, typename Value>
class OrderedTable
{
public:
    bool Exists(const Key &key) const { return m_index.contains(key); }

    // Adds a new key; a key that is already present keeps its value and place.
    void Add(const Key &key, const Value &value)
    {
        if (Exists(key))
            return;
        m_index.insert(key, m_keys.size());
        m_keys.append(key);
        m_items.append(value);
    }

    const QList<Key> &keys() const { return m_keys; }
    const QList<Value> &Items() const { return m_items; }
    qsizetype Count() const { return m_keys.size(); }
    bool isEmpty() const { return m_keys.isEmpty(); }
    Value Item(const Key &key) const { return m_items.value(m_index.value(key, -1)); }

    void RemoveAll()
    {
        m_index.clear();
        m_keys.clear();
        m_items.clear();
    }

private:
    QHash<Key, qsizetype> m_index;
    QList<Key> m_keys;
    QList<Value> m_items;
};

} // namespace quire
