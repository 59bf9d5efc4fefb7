// Global shortcuts on X11: passive key grabs on the root window over an xcb connection of our own.
// Each grab's errors come back with its own request (a combination that another client holds is
// BadAccess), never through Xlib's process-wide error handler. A thread of our own sleeps in poll()
// on the connection and a wake-up descriptor, so nothing runs between key events.

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
// xkb.h names a structure member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/global_shortcuts.h"
#include "platform/linux/xcb_handles.h"
#include "platform/synthetic_keys.h"

namespace tq::platform {
namespace x11 {
namespace {

// Owns the wake-up eventfd. The destructor joins the thread before any member is destroyed, so the
// descriptor outlives every use of it on the event thread.
struct FdClose {
    int fd = -1;
    explicit FdClose(int f) : fd(f) {}
    ~FdClose() {
        if (fd >= 0) ::close(fd);
    }
    FdClose(const FdClose&) = delete;
    FdClose& operator=(const FdClose&) = delete;
};

using Keysym = std::uint32_t;

// Keysyms that read_keyboard looks for in the server's modifier map, to learn which ModN bit
// carries Num Lock, Alt (or Meta) and Super.
constexpr Keysym kNumLock = 0xff7f;
constexpr Keysym kAltL = 0xffe9, kAltR = 0xffea, kMetaL = 0xffe7, kMetaR = 0xffe8;
constexpr Keysym kSuperL = 0xffeb, kSuperR = 0xffec;
// The eight core modifier bits (0x00ff). Masking a key event's state with it drops the
// pointer-button bits, so a held mouse button does not keep a shortcut from matching.
constexpr std::uint16_t kCoreModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL |
                                         XCB_MOD_MASK_1 | XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 |
                                         XCB_MOD_MASK_5;

// The keysym of a shortcut's key: Latin-1 characters are their own keysyms, other characters are
// offset into the Unicode range; named keys have fixed codes.
Keysym keysym_of(const ShortcutKey& key) {
    if (key.is_character()) {
        const char32_t c = key.character;
        // For example, 'a' (0x61) and 'é' (0xE9) stay as they are, while '€' (U+20AC) becomes
        // 0x010020AC.
        if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
        return 0x01000000 | c;
    }
    switch (key.named) {
        case NamedKey::Space:
            return 0x0020;
        case NamedKey::Escape:
            return 0xff1b;
        case NamedKey::Enter:
            return 0xff0d;
        case NamedKey::Tab:
            return 0xff09;
        case NamedKey::Backspace:
            return 0xff08;
        case NamedKey::Delete:
            return 0xffff;
        case NamedKey::Insert:
            return 0xff63;
        case NamedKey::Home:
            return 0xff50;
        case NamedKey::End:
            return 0xff57;
        case NamedKey::PageUp:
            return 0xff55;
        case NamedKey::PageDown:
            return 0xff56;
        case NamedKey::Left:
            return 0xff51;
        case NamedKey::Up:
            return 0xff52;
        case NamedKey::Right:
            return 0xff53;
        case NamedKey::Down:
            return 0xff54;
        case NamedKey::PrintScreen:
            return 0xff61;
        case NamedKey::Pause:
            return 0xff13;
        case NamedKey::Function:
            // For example, F1 gives 0xffbe and F12 gives 0xffbe + 11 = 0xffc9.
            return 0xffbe + static_cast<Keysym>(key.function - 1);  // F1..F24 are consecutive
    }
    // Zero means no keysym; keycode_of answers 0 for it, so grab_locked reports that no key gives
    // this shortcut.
    return 0;
}

// Shares m_grabs and the keyboard tables between the callers of grab, release and
// on_synthetic_keys and the event thread, always under m_mutex.
class X11GlobalShortcuts final : public GlobalShortcuts {
public:
    X11GlobalShortcuts(std::unique_ptr<xcb_connection_t, XcbDisconnect> connection, xcb_window_t root,
                       int wake_fd, ShortcutEventHandler handler)
        : m_connection(std::move(connection)), m_root(root), m_wake(wake_fd), m_handler(std::move(handler)) {
        // Runs before the event thread exists, so the flag is already set for every event the
        // thread reads.
        enable_detectable_auto_repeat();
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "tq-shortcuts");  // findable in /proc/<pid>/task
            run();
        });
        // Registered last, once the thread and every field exist.
        m_listener = add_synthetic_keys_listener([this](bool suspend) { on_synthetic_keys(suspend); });
    }

    ~X11GlobalShortcuts() override {
        remove_synthetic_keys_listener(m_listener);
        {
            std::lock_guard lock(m_mutex);
            // Set under the mutex; run reads it at the top of each pass.
            m_stopping = true;
        }
        // Pulls the thread out of poll. It then sees m_stopping and returns, which lets join
        // finish.
        wake();
        m_thread.join();
    }

    X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
    X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

    std::expected<void, std::string> grab(ShortcutId id, const Shortcut& shortcut,
                                          const std::string& text) override {
        std::expected<void, std::string> result;
        {
            std::lock_guard lock(m_mutex);
            result = grab_locked(id, shortcut, text);
        }
        wake();  // replies read on this thread may have queued events for the event thread
        return result;
    }

    void release(ShortcutId id) override {
        {
            std::lock_guard lock(m_mutex);
            auto found = m_grabs.find(id);
            if (found == m_grabs.end()) return;
            // While suspended, the variants were already ungrabbed, so only the entry is dropped.
            if (!m_suspended) ungrab_variants(found->second);
            m_grabs.erase(found);
            // A round trip that gets the unchecked ungrab requests to the server and processed
            // before release returns.
            sync();
        }
        wake();
    }

private:
    // One registered shortcut. The keycode and core mask are the values it was grabbed with. down
    // makes a held key report Pressed once, and it limits Released to grabs that reported Pressed.
    struct Grab {
        std::string text;
        xcb_keycode_t keycode = 0;
        std::uint16_t modifiers = 0;  // core modifier mask
        bool down = false;
    };

    std::expected<void, std::string> grab_locked(ShortcutId id, const Shortcut& shortcut,
                                                 const std::string& text) {
        if (xcb_connection_has_error(m_connection.get()) != 0)
            return std::unexpected("Cannot register shortcut \"" + text +
                                   "\": the connection to the X display is lost");
        // The keymap is read lazily: at the first grab, and again after a MappingNotify clears
        // m_keyboard_known.
        if (!m_keyboard_known) read_keyboard();
        const xcb_keycode_t keycode = keycode_of(keysym_of(shortcut.key));
        if (keycode == 0)
            return std::unexpected("Cannot register shortcut \"" + text +
                                   "\": no key of this keyboard layout gives its key");
        // core_modifiers depends on the Alt and Super bits that read_keyboard has just found, so
        // it must come after that call.
        Grab grab{text, keycode, core_modifiers(shortcut.modifiers), false};
        // While suspended, the grab is only recorded; on_synthetic_keys grabs it with the others
        // on resume.
        if (!m_suspended && !grab_variants(grab)) {
            return std::unexpected("Cannot register shortcut \"" + text +
                                   "\": another program already holds this key combination");
        }
        // Replaces any earlier entry under the same id.
        m_grabs[id] = std::move(grab);
        return {};
    }

    // The modifier mask of the shortcut in this server's modifier map.
    std::uint16_t core_modifiers(std::uint8_t modifiers) const {
        // For example, Ctrl+Alt with Alt on Mod1 gives 0x04 | 0x08 = 0x0C.
        std::uint16_t mask = 0;
        if (modifiers & kCtrl) mask |= XCB_MOD_MASK_CONTROL;
        if (modifiers & kShift) mask |= XCB_MOD_MASK_SHIFT;
        if (modifiers & kAlt) mask |= m_alt_mask;
        if (modifiers & kSuper) mask |= m_super_mask;
        return mask;
    }

    // The grab also under Caps Lock and Num Lock, which the server counts as modifiers: without these
    // the shortcut would stop working whenever one of the locks is on.
    std::vector<std::uint16_t> variants(const Grab& grab) const {
        // For example, Ctrl (0x04) with Num Lock on Mod2 (0x10) yields 0x04, 0x06, 0x14 and 0x16.
        std::vector<std::uint16_t> out{grab.modifiers,
                                       static_cast<std::uint16_t>(grab.modifiers | XCB_MOD_MASK_LOCK)};
        if (m_num_lock_mask != 0) {
            out.push_back(grab.modifiers | m_num_lock_mask);
            out.push_back(grab.modifiers | m_num_lock_mask | XCB_MOD_MASK_LOCK);
        }
        return out;
    }

    // All variants or none: a refusal of any (BadAccess) undoes the ones that were taken.
    bool grab_variants(const Grab& grab) {
        xcb_connection_t* c = m_connection.get();
        // Every request goes out before any is checked, so all the answers arrive in one round
        // trip instead of one per variant.
        std::vector<xcb_void_cookie_t> cookies;
        for (const std::uint16_t mods : variants(grab)) {
            cookies.push_back(xcb_grab_key_checked(c, 0, m_root, mods, grab.keycode, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
        }
        bool refused = false;
        for (const auto cookie : cookies) {
            // The error is freed at once; only its presence matters.
            if (XcbReply<xcb_generic_error_t>(xcb_request_check(c, cookie))) refused = true;
        }
        if (refused) {
            // Every variant is ungrabbed, the refused ones too, and sync makes sure this is
            // processed before the caller sees the failure.
            ungrab_variants(grab);
            sync();
        }
        return !refused;
    }

    // Only this client's grabs go; another client's grab of the same combination stays.
    void ungrab_variants(const Grab& grab) {
        for (const std::uint16_t mods : variants(grab))
            xcb_ungrab_key(m_connection.get(), grab.keycode, m_root, mods);
    }

    // A round trip whose reply is thrown away. It flushes the requests before it and waits until
    // the server has handled them.
    void sync() {
        xcb_connection_t* c = m_connection.get();
        XcbReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    void read_keyboard() {
        xcb_connection_t* c = m_connection.get();
        const xcb_setup_t* setup = xcb_get_setup(c);
        m_min_keycode = setup->min_keycode;
        // For example, keycodes 8 to 255 give 248 rows.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        XcbReply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
        m_keysyms.clear();
        m_per_keycode = 0;
        if (mapping) {
            m_per_keycode = mapping->keysyms_per_keycode;
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
            // A flat table: keycode k's keysyms occupy [(k - min) * per, (k - min + 1) * per).
            m_keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
        }
        // These are the defaults when the modifier map cannot be read or names no such keys: Alt
        // on Mod1, Super on Mod4, and no Num Lock variants.
        m_num_lock_mask = 0;
        m_alt_mask = XCB_MOD_MASK_1;
        m_super_mask = XCB_MOD_MASK_4;
        XcbReply<xcb_get_modifier_mapping_reply_t> modmap(
            xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
        if (modmap) {
            const int per = modmap->keycodes_per_modifier;
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modmap.get());
            bool alt_found = false, super_found = false;
            // The map holds eight rows of `per` keycodes each, and row mod starts at mod * per.
            // For Num Lock the last match wins; for Alt and Super the first match wins.
            for (int mod = 3; mod < 8; ++mod) {  // Mod1..Mod5; Shift, Lock and Control are fixed
                const auto bit = static_cast<std::uint16_t>(1U << mod);
                for (int i = 0; i < per; ++i) {
                    const xcb_keycode_t code = codes[mod * per + i];
                    if (code == 0) continue;
                    if (has_keysym(code, kNumLock)) m_num_lock_mask = bit;
                    if (!alt_found && (has_keysym(code, kAltL) || has_keysym(code, kAltR) ||
                                       has_keysym(code, kMetaL) || has_keysym(code, kMetaR))) {
                        m_alt_mask = bit;
                        alt_found = true;
                    }
                    if (!super_found && (has_keysym(code, kSuperL) || has_keysym(code, kSuperR))) {
                        m_super_mask = bit;
                        super_found = true;
                    }
                }
            }
        }
        m_keyboard_known = true;
    }

    bool has_keysym(xcb_keycode_t code, Keysym sym) const {
        if (code < m_min_keycode || m_per_keycode == 0) return false;
        // For example, with 7 keysyms per keycode and a minimum of 8, keycode 38 starts at (38 -
        // 8) * 7 = 210.
        const std::size_t at = static_cast<std::size_t>(code - m_min_keycode) * m_per_keycode;
        // The size check stops the loop at the end of a table that is shorter than expected.
        for (std::size_t i = 0; i < m_per_keycode && at + i < m_keysyms.size(); ++i) {
            if (m_keysyms[at + i] == sym) return true;
        }
        return false;
    }

    // The key that gives the keysym at the lowest level ("!" is Shift and the "1" key on a US layout).
    xcb_keycode_t keycode_of(Keysym sym) const {
        if (sym == 0 || m_per_keycode == 0) return 0;
        // Levels form the outer loop, so a level-0 match on any key beats a level-1 match. For
        // example, with 4 per keycode, a hit at index 41 is row 10, which is keycode min + 10.
        for (std::size_t level = 0; level < m_per_keycode; ++level) {
            for (std::size_t at = level; at < m_keysyms.size(); at += m_per_keycode) {
                if (m_keysyms[at] == sym)
                    return static_cast<xcb_keycode_t>(m_min_keycode + at / m_per_keycode);
            }
        }
        return 0;
    }

    // A held key then repeats as presses alone instead of a release and a press every 40 ms.
    void enable_detectable_auto_repeat() {
        xcb_connection_t* c = m_connection.get();
        XcbReply<xcb_xkb_use_extension_reply_t> use(
            xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
        // Without XKB, grabs still work; only the repeat behaviour differs.
        if (!use || !use->supported) {
            std::fprintf(stderr,
                         "global shortcuts: the X server has no XKB; a held key repeats its events\n");
            return;
        }
        const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        // The same flag in the change mask and the value mask turns it on; the reply is waited for
        // and discarded.
        XcbReply<xcb_xkb_per_client_flags_reply_t>(xcb_xkb_per_client_flags_reply(
            c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
    }

    void wake() {
        const std::uint64_t one = 1;
        // Adds 1 to the eventfd counter. Several wakes before the next read merge into one.
        [[maybe_unused]] const ssize_t written = ::write(m_wake.fd, &one, sizeof one);
    }

    void run() {
        xcb_connection_t* c = m_connection.get();
        std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(c), POLLIN, 0},
                                  pollfd{m_wake.fd, POLLIN, 0}};
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping) return;
            }
            std::vector<std::pair<ShortcutId, ShortcutState>> events;
            while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) collect(*event, events);
            // The handler runs with m_mutex free (collect takes the lock per event), so it may
            // call grab or release.
            for (const auto& [id, state] : events) m_handler(id, state);
            if (xcb_connection_has_error(c) != 0) {
                std::fprintf(stderr, "global shortcuts: the connection to the X display is lost\n");
                // poll skips negative descriptors, so from now on only the wake-up descriptor
                // counts.
                fds[0].fd = -1;  // poll ignores it; wait for the stop
            }
            // A timeout of -1 waits with no limit. EINTR just starts another pass.
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                // Reading resets the counter to zero, so the next poll sleeps again.
                [[maybe_unused]] const ssize_t got = ::read(m_wake.fd, &count, sizeof count);
            }
        }
    }

    void collect(const xcb_generic_event_t& event, std::vector<std::pair<ShortcutId, ShortcutState>>& out) {
        // The top bit marks an event sent by another client; it is masked off so such events match
        // too.
        const std::uint8_t type = event.response_type & 0x7f;
        std::lock_guard lock(m_mutex);
        if (type == XCB_KEY_PRESS) {
            const auto& press = reinterpret_cast<const xcb_key_press_event_t&>(event);
            // For example, Ctrl+Shift with Caps Lock and Num Lock (Mod2) on gives a state of 0x17,
            // which becomes 0x05 after the lock bits are removed.
            const std::uint16_t mods = press.state & kCoreModifiers & ~(XCB_MOD_MASK_LOCK | m_num_lock_mask);
            for (auto& [id, grab] : m_grabs) {
                // Modifiers must match exactly, so Ctrl+Shift+Space does not fire a Ctrl+Space
                // grab. A grab that is already down ignores repeated presses.
                if (grab.keycode != press.detail || grab.modifiers != mods || grab.down) continue;
                grab.down = true;
                out.emplace_back(id, ShortcutState::Pressed);
            }
        } else if (type == XCB_KEY_RELEASE) {
            // By key alone: the modifiers may already be up (xdotool lets go of Ctrl before Space).
            const auto& release = reinterpret_cast<const xcb_key_release_event_t&>(event);
            for (auto& [id, grab] : m_grabs) {
                if (grab.keycode != release.detail || !grab.down) continue;
                grab.down = false;
                out.emplace_back(id, ShortcutState::Released);
            }
        } else if (type == XCB_MAPPING_NOTIFY) {
            m_keyboard_known = false;  // read again at the next grab
        }
    }

    // While the program sends keys, its grabs step aside so the keys reach the target window. A
    // shortcut held down at that moment loses its grab; it reports its release now, since the real
    // one will go to the focused window.
    void on_synthetic_keys(bool suspend) {
        std::vector<ShortcutId> released;
        {
            std::lock_guard lock(m_mutex);
            // Calls that repeat the current state do nothing.
            if (suspend == m_suspended) return;
            m_suspended = suspend;
            if (suspend) {
                for (auto& [id, grab] : m_grabs) {
                    ungrab_variants(grab);
                    // The ids are collected here and reported after the lock is released.
                    if (grab.down) released.push_back(id);
                    grab.down = false;
                }
                // A passive grab that fired has become an active grab of the whole keyboard until
                // its key is released. Ending it lets the sent keys reach their window.
                xcb_ungrab_keyboard(m_connection.get(), XCB_CURRENT_TIME);
            } else {
                for (auto& [id, grab] : m_grabs) {
                    // A refused grab keeps its entry with none of its variants held; the remaining
                    // grabs are still tried.
                    if (!grab_variants(grab)) {
                        std::fprintf(stderr,
                                     "global shortcuts: \"%s\" was taken by another program meanwhile\n",
                                     grab.text.c_str());
                    }
                }
            }
            // Gets every ungrab or grab processed before the sending of keys goes on.
            sync();
        }
        wake();
        // The handler runs outside the lock, as it does in run.
        for (const ShortcutId id : released) m_handler(id, ShortcutState::Released);
    }

    std::unique_ptr<xcb_connection_t, XcbDisconnect> m_connection;
    xcb_window_t m_root;
    FdClose m_wake;
    ShortcutEventHandler m_handler;

    std::mutex m_mutex;  // everything below, and the requests made outside the event thread
    std::map<ShortcutId, Grab> m_grabs;
    bool m_suspended = false;
    bool m_stopping = false;
    bool m_keyboard_known = false;
    // The protocol's lowest keycode; read_keyboard replaces it with the server's value.
    xcb_keycode_t m_min_keycode = 8;
    std::size_t m_per_keycode = 0;
    std::vector<xcb_keysym_t> m_keysyms;
    std::uint16_t m_num_lock_mask = 0;
    std::uint16_t m_alt_mask = XCB_MOD_MASK_1;
    std::uint16_t m_super_mask = XCB_MOD_MASK_4;

    std::uint64_t m_listener = 0;
    // Declared last and started in the constructor body, once every other member is initialised.
    std::thread m_thread;
};

}  // namespace
}  // namespace x11

std::expected<std::unique_ptr<GlobalShortcuts>, std::string> create_global_shortcuts(
    ShortcutEventHandler handler) {
    int screen_number = 0;
    std::unique_ptr<xcb_connection_t, x11::XcbDisconnect> connection(xcb_connect(nullptr, &screen_number));
    if (xcb_connection_has_error(connection.get()) != 0) {
        const char* name = std::getenv("DISPLAY");
        return std::unexpected("Global shortcuts need the X display, which cannot be reached (DISPLAY=" +
                               std::string(name != nullptr ? name : "") + ")");
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // rem reaching zero means the display name asked for a screen the server does not have.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0)
        return std::unexpected(std::string("Global shortcuts: the X display has no such screen"));
    // Non-blocking, so wake never blocks. Close-on-exec keeps the descriptor from a program
    // started by exec.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return std::unexpected(std::string("Global shortcuts: cannot create the wake-up descriptor"));
    // If the eventfd cannot be made, the early return disconnects the connection through its
    // deleter.
    return std::make_unique<x11::X11GlobalShortcuts>(std::move(connection), screens.data->root, wake,
                                                     std::move(handler));
}

}  // namespace tq::platform
