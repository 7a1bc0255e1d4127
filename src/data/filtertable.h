#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Filters by their key, to a number each (a ban's place): a flat table with one look into memory a filter, where a
// node-based hash looks twice or more. A file or folder of many bans asks it once for each of them.
class FilterTable final {
public:
    qsizetype size() const { return m_count; }
    void Reserve(qsizetype count) {
        if (count * 2 > qsizetype(m_slots.size())) {
            Rehash(count * 2);
        }
    }
    // The number the key stands for, or -1.
    qint64 Find(quint64 key) const {
        if (m_slots.empty()) {
            return -1;
        }
        for (std::size_t i = Home(key);; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.value == Empty) {
                return -1;
            }
            if (slot.value != Gone && slot.key == key) {
                return qint64(slot.value - 1);
            }
        }
    }
    // Starts bringing the key's place into the cache, for a Find or Insert some work later.
    void Prefetch(quint64 key) const {
        if (!m_slots.empty()) {
            __builtin_prefetch(&m_slots[Home(key)]);
        }
    }
    // Adds the key with `value` unless it is there already; true when it was added.
    bool Insert(quint64 key, qint64 value) {
        if ((m_used + 1) * 2 > qsizetype(m_slots.size())) {
            Rehash(std::max<qsizetype>(64, (m_count + 1) * 4));
        }
        std::size_t free = SIZE_MAX;
        std::size_t i = Home(key);
        for (;; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.value == Empty) {
                break;
            }
            if (slot.value == Gone) {
                free = std::min(free, i);
            } else if (slot.key == key) {
                return false;
            }
        }
        if (free == SIZE_MAX) {
            free = i;
            ++m_used;
        }
        m_slots[free] = {key, quint32(value + 1)};
        ++m_count;
        return true;
    }
    void Erase(quint64 key) {
        if (m_slots.empty()) {
            return;
        }
        for (std::size_t i = Home(key);; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (slot.value == Empty) {
                return;
            }
            if (slot.value != Gone && slot.key == key) {
                slot.value = Gone;
                --m_count;
                return;
            }
        }
    }

private:
    static constexpr quint32 Empty = 0;
    static constexpr quint32 Gone = 0xFFFFFFFFu;
    struct Slot {
        quint64 key = 0;
        quint32 value = Empty; // the number + 1
    };
    std::size_t Home(quint64 key) const {
        key ^= key >> 33;
        key *= 0xFF51AFD7ED558CCDull;
        key ^= key >> 33;
        return std::size_t(key) & m_mask;
    }
    void Rehash(qsizetype least) {
        std::size_t capacity = 64;
        while (capacity < std::size_t(least)) {
            capacity *= 2;
        }
        std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(capacity));
        m_mask = capacity - 1;
        m_used = m_count;
        for (const Slot& slot : old) {
            if (slot.value != Empty && slot.value != Gone) {
                std::size_t i = Home(slot.key);
                while (m_slots[i].value != Empty) {
                    i = (i + 1) & m_mask;
                }
                m_slots[i] = slot;
            }
        }
    }
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    qsizetype m_count = 0; // keys held
    qsizetype m_used = 0;  // slots held or gone
};
