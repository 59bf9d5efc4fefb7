/*
 * Hands out ids round robin over a bit vector: take scans forward from m_next to a free slot and
 * moves past it, and give_back clears that slot.
 */
#include "platform/windows/hot_key_ids.h"

namespace tq::platform::windows {

std::optional<int> HotKeyIds::take() {
    if (m_live == static_cast<std::size_t>(kCount)) return std::nullopt;
    while (m_taken[static_cast<std::size_t>(m_next)]) m_next = (m_next + 1) % kCount;
    const int id = m_next;
    m_taken[static_cast<std::size_t>(id)] = true;
    ++m_live;
    m_next = (m_next + 1) % kCount;
    return id;
}

void HotKeyIds::give_back(int id) {
    if (id < 0 || id >= kCount || !m_taken[static_cast<std::size_t>(id)]) return;
    m_taken[static_cast<std::size_t>(id)] = false;
    --m_live;
}

}  // namespace tq::platform::windows
