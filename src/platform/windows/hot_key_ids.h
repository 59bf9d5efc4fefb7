#pragma once
// The ids that RegisterHotKey accepts from an application (0x0000 to 0xBFFF), handed out from the
// free ones so that no two live hot keys of a window ever share one. Pure logic; the shortcut
// window's thread owns it.

#include <cstddef>
#include <optional>
#include <vector>

namespace tq::platform::windows {

class HotKeyIds {
public:
    static constexpr int kCount = 0xC000;

    // A free id, or nothing when all of them are live. The search goes on from the last id handed
    // out, so an id just given back is taken again only after every other free one: a press still
    // queued for its old hot key cannot be read as a press of the next one.
    [[nodiscard]] std::optional<int> take();
    // Frees an id that take() handed out; anything else is ignored.
    void give_back(int id);
    [[nodiscard]] std::size_t live() const { return m_live; }

private:
    std::vector<bool> m_taken = std::vector<bool>(kCount, false);
    int m_next = 0;
    std::size_t m_live = 0;
};

}  // namespace tq::platform::windows
