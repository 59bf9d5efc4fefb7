// The desktop on X11. Window queries and activation go over an xcb connection of our own, whose
// errors come back with each reply instead of through Xlib's process-wide error handler. Keys go
// through XTest, text through libxdo, each on a display connection that lives as long as the
// synthesiser. The clipboard belongs to Qt's GUI thread.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
extern "C" {
#include <xdo.h>
}

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/utf16.h"
#include "platform/desktop.h"
#include "platform/linux/xcb_handles.h"
#include "platform/qt/clipboard_qt.h"
#include "platform/synthetic_keys.h"

namespace tq::platform {
namespace x11 {
namespace {

std::u16string latin1_to_utf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (const char c : bytes) out.push_back(static_cast<unsigned char>(c));
    return out;
}

std::u16string cut(std::u16string text, std::size_t max_units) {
    if (text.size() > max_units) text.resize(max_units);
    return text;
}

struct Property {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    std::string bytes;
};

class X11Desktop : public Desktop {
public:
    WindowHandle foreground_window() override {
        return retrying(WindowHandle{0}, [&] { return foreground_window_now(); });
    }
    // A window manager switches windows in its own time, and a busy one can take longer than the
    // pause that follows: keys sent then would land in the window that was in front. So the answer
    // waits (up to a second) until the window is in front; one the window manager will not bring
    // forward costs that second and the keys go where the focus is.
    bool set_foreground_window(WindowHandle handle) override {
        if (!retrying(false, [&] { return set_foreground_window_now(handle); })) return false;
        const auto deadline = std::chrono::steady_clock::now() + kActivationWait;
        while (foreground_window() != handle && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::u16string window_title(WindowHandle handle, std::size_t max_units) override {
        return retrying(std::u16string(), [&] { return window_title_now(handle, max_units); });
    }
    // WM_CLASS holds two Latin-1 strings: the instance name, which the user can change per run
    // (-name), and the class, which names the application itself ("Firefox", "XTerm"). The class
    // is what the page's per-application overrides must match, so that is the half answered.
    std::u16string window_class(WindowHandle handle, std::size_t max_units) override {
        return retrying(std::u16string(), [&] { return window_class_now(handle, max_units); });
    }
    std::uint32_t window_process_id(WindowHandle handle) override {
        return retrying(std::uint32_t{0}, [&] { return window_process_id_now(handle); });
    }

    std::optional<std::u16string> process_image_path(std::uint32_t process_id,
                                                     std::size_t max_units) override {
        if (process_id == 0) return std::nullopt;
        const std::string link = "/proc/" + std::to_string(process_id) + "/exe";
        std::string path(4096, '\0');
        for (;;) {
            const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
            if (length < 0) return std::nullopt;
            if (static_cast<std::size_t>(length) < path.size()) {
                path.resize(static_cast<std::size_t>(length));
                break;
            }
            path.resize(path.size() * 2);
        }
        std::u16string wide = utf8_to_utf16(path);
        if (wide.size() > max_units) return std::nullopt;
        return wide;
    }

    std::expected<void, std::string> set_clipboard_text(const std::string& utf8) override {
        return qt::set_clipboard_text(utf8);
    }

    std::expected<std::unique_ptr<KeystrokeSynthesizer>, std::string> create_synthesizer() override;

private:
    static constexpr auto kActivationWait = std::chrono::seconds(1);

    // The *_now forms run with m_mutex held on a live connection.
    WindowHandle foreground_window_now() {
        // A window manager that keeps _NET_ACTIVE_WINDOW knows best, also that no window is active.
        if (const std::optional<xcb_window_t> active = active_window()) {
            return *active != XCB_NONE && exists(*active) ? *active : 0;
        }
        return focused_client();
    }

    bool set_foreground_window_now(WindowHandle handle) {
        if (handle <= 0 || handle > 0xFFFFFFFF) return false;
        const auto window = static_cast<xcb_window_t>(handle);
        if (!exists(window)) return false;
        if (wm_supports(m_atoms.net_active_window)) {
            // Source 2 (a pager): the user asked for it, so focus-stealing prevention must not apply.
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = m_atoms.net_active_window;
            message.data.data32[0] = 2;
            message.data.data32[1] = XCB_CURRENT_TIME;
            const auto cookie = xcb_send_event_checked(
                m_connection.get(), 0, m_root,
                XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                reinterpret_cast<const char*>(&message));
            return XcbReply<xcb_generic_error_t>(xcb_request_check(m_connection.get(), cookie)) == nullptr;
        }
        // No window manager to ask: raise the window and give it the input focus ourselves.
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_connection.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        const auto cookie =
            xcb_set_input_focus_checked(m_connection.get(), XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        return XcbReply<xcb_generic_error_t>(xcb_request_check(m_connection.get(), cookie)) == nullptr;
    }

    std::u16string window_title_now(WindowHandle handle, std::size_t max_units) {
        if (!valid(handle)) return {};
        const auto window = static_cast<xcb_window_t>(handle);
        if (auto name = property(window, m_atoms.net_wm_name, m_atoms.utf8_string);
            name && name->format == 8) {
            return cut(utf8_to_utf16(name->bytes), max_units);
        }
        auto name = property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
        if (!name || name->format != 8) return {};
        // STRING is Latin-1; COMPOUND_TEXT starts out as Latin-1 too, which covers what programs
        // that set no _NET_WM_NAME put there.
        if (name->type == m_atoms.utf8_string) return cut(utf8_to_utf16(name->bytes), max_units);
        return cut(latin1_to_utf16(name->bytes), max_units);
    }

    std::u16string window_class_now(WindowHandle handle, std::size_t max_units) {
        if (!valid(handle)) return {};
        auto hint = property(static_cast<xcb_window_t>(handle), XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        if (!hint || hint->format != 8) return {};
        const std::string& bytes = hint->bytes;
        const std::size_t end_of_instance = bytes.find('\0');
        if (end_of_instance == std::string::npos) return {};
        std::string class_name = bytes.substr(end_of_instance + 1);
        if (const std::size_t end = class_name.find('\0'); end != std::string::npos) class_name.resize(end);
        return cut(latin1_to_utf16(class_name), max_units);
    }

    // _NET_WM_PID when the window carries it; otherwise (Tk, some Java and older X programs set
    // none) the X server's own record of the client that made the window, which it knows for
    // clients on this machine.
    std::uint32_t window_process_id_now(WindowHandle handle) {
        if (!valid(handle)) return 0;
        const auto window = static_cast<xcb_window_t>(handle);
        auto pid = property(window, m_atoms.net_wm_pid, XCB_ATOM_CARDINAL);
        if (pid && pid->format == 32 && pid->bytes.size() >= 4) {
            std::uint32_t value = 0;
            std::memcpy(&value, pid->bytes.data(), sizeof value);
            if (value != 0) return value;
        }
        return client_process_id(window);
    }

    std::uint32_t client_process_id(xcb_window_t window) {
        const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        XcbReply<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(
            m_connection.get(), xcb_res_query_client_ids(m_connection.get(), 1, &spec), nullptr));
        if (!reply) return 0;  // no X-Resource extension, or the window is gone
        for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem > 0;
             xcb_res_client_id_value_next(&ids)) {
            if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0) continue;
            if (xcb_res_client_id_value_value_length(ids.data) < 1) continue;
            return *xcb_res_client_id_value_value(ids.data);
        }
        return 0;
    }

    struct Atoms {
        xcb_atom_t net_active_window = XCB_NONE;
        xcb_atom_t net_supported = XCB_NONE;
        xcb_atom_t net_wm_name = XCB_NONE;
        xcb_atom_t net_wm_pid = XCB_NONE;
        xcb_atom_t utf8_string = XCB_NONE;
        xcb_atom_t wm_state = XCB_NONE;
    };

    // Runs the query on the connection, connecting first when there is none. A connection that
    // broke since the last call (the X server went away) fails the query; it is then made anew and
    // the query tried once more.
    template <typename T, typename Query>
    T retrying(T fallback, Query query) {
        std::lock_guard lock(m_mutex);
        if (!connected()) return fallback;
        T answer = query();
        if (xcb_connection_has_error(m_connection.get()) == 0) return answer;
        if (!connected()) return fallback;
        return query();
    }

    // Connects on first use and again after the connection broke. m_mutex held.
    bool connected() {
        if (m_connection && xcb_connection_has_error(m_connection.get()) == 0) return true;
        m_connection.reset();
        int screen_number = 0;
        std::unique_ptr<xcb_connection_t, XcbDisconnect> connection(xcb_connect(nullptr, &screen_number));
        if (xcb_connection_has_error(connection.get()) != 0) return false;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
        for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
        if (screens.rem == 0) return false;
        m_root = screens.data->root;

        const std::pair<xcb_atom_t*, const char*> wanted[] = {
            {&m_atoms.net_active_window, "_NET_ACTIVE_WINDOW"},
            {&m_atoms.net_supported, "_NET_SUPPORTED"},
            {&m_atoms.net_wm_name, "_NET_WM_NAME"},
            {&m_atoms.net_wm_pid, "_NET_WM_PID"},
            {&m_atoms.utf8_string, "UTF8_STRING"},
            {&m_atoms.wm_state, "WM_STATE"},
        };
        std::vector<xcb_intern_atom_cookie_t> cookies;
        for (const auto& [atom, name] : wanted) {
            cookies.push_back(
                xcb_intern_atom(connection.get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name));
        }
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            XcbReply<xcb_intern_atom_reply_t> reply(
                xcb_intern_atom_reply(connection.get(), cookies[i], nullptr));
            if (!reply) return false;
            *wanted[i].first = reply->atom;
        }
        m_connection = std::move(connection);
        return true;
    }

    static bool valid(WindowHandle handle) { return handle > 0 && handle <= 0xFFFFFFFF; }

    // The whole property, or nothing when the window or the property is missing.
    std::optional<Property> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        xcb_connection_t* c = m_connection.get();
        // Lengths are in 32-bit units; titles and paths stay far below 1 MiB.
        const auto cookie = xcb_get_property(c, 0, window, name, type, 0, 1U << 18);
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
        if (!reply || reply->type == XCB_NONE) return std::nullopt;
        const int length = xcb_get_property_value_length(reply.get());
        Property out{reply->type, reply->format,
                     std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                 static_cast<std::size_t>(std::max(length, 0)))};
        return out;
    }

    bool exists(xcb_window_t window) {
        xcb_connection_t* c = m_connection.get();
        XcbReply<xcb_get_window_attributes_reply_t> reply(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        return reply != nullptr;
    }

    bool wm_supports(xcb_atom_t atom) {
        auto supported = property(m_root, m_atoms.net_supported, XCB_ATOM_ATOM);
        if (!supported || supported->format != 32) return false;
        for (std::size_t at = 0; at + 4 <= supported->bytes.size(); at += 4) {
            xcb_atom_t value = XCB_NONE;
            std::memcpy(&value, supported->bytes.data() + at, sizeof value);
            if (value == atom) return true;
        }
        return false;
    }

    // The window manager's active window (XCB_NONE for none); nothing when it keeps no such property.
    std::optional<xcb_window_t> active_window() {
        auto active = property(m_root, m_atoms.net_active_window, XCB_ATOM_WINDOW);
        if (!active || active->format != 32 || active->bytes.size() < 4) return std::nullopt;
        xcb_window_t window = XCB_NONE;
        std::memcpy(&window, active->bytes.data(), sizeof window);
        return window;
    }

    std::optional<std::pair<xcb_window_t, std::vector<xcb_window_t>>> tree(xcb_window_t window) {
        xcb_connection_t* c = m_connection.get();
        XcbReply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!reply) return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(reply.get());
        return std::pair{
            reply->parent,
            std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(reply.get()))};
    }

    // Without a window manager's answer: the input focus (or, when it follows the pointer, the
    // window under the pointer), climbed up to its top-level window and down to the client window
    // that a window manager's frame may wrap.
    xcb_window_t focused_client() {
        xcb_connection_t* c = m_connection.get();
        XcbReply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (!focus) return XCB_NONE;
        xcb_window_t window = focus->focus;
        if (window == XCB_INPUT_FOCUS_POINTER_ROOT) {
            XcbReply<xcb_query_pointer_reply_t> pointer(
                xcb_query_pointer_reply(c, xcb_query_pointer(c, m_root), nullptr));
            window = pointer ? pointer->child : XCB_NONE;
        }
        if (window == XCB_NONE || window == m_root) return XCB_NONE;
        for (;;) {
            auto up = tree(window);
            if (!up) return XCB_NONE;
            if (up->first == m_root || up->first == XCB_NONE) break;
            window = up->first;
        }
        return client_of(window);
    }

    // The first window at or below top_level (breadth first) that carries WM_STATE; top_level when
    // none does (an unmanaged window is its own client).
    xcb_window_t client_of(xcb_window_t top_level) {
        std::deque<xcb_window_t> queue{top_level};
        while (!queue.empty()) {
            const xcb_window_t window = queue.front();
            queue.pop_front();
            if (property(window, m_atoms.wm_state, XCB_GET_PROPERTY_TYPE_ANY)) return window;
            if (auto down = tree(window)) queue.insert(queue.end(), down->second.begin(), down->second.end());
        }
        return top_level;
    }

    std::mutex m_mutex;
    std::unique_ptr<xcb_connection_t, XcbDisconnect> m_connection;
    xcb_window_t m_root = XCB_NONE;
    Atoms m_atoms;
};

struct XdoFree {
    void operator()(xdo_t* xdo) const { xdo_free(xdo); }
};

// The keysym of a character: Latin-1 keysyms equal their code points, the rest are offset.
KeySym keysym_of(char32_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    return 0x01000000 | c;
}

// Binds keysyms to keycodes that carry no symbol, for as long as it lives; what does not fit is left
// to libxdo. Unbinding waits a moment first, so that the target has read the mapping that was in
// force for the keys it received.
class SpareKeyBindings {
public:
    SpareKeyBindings(Display* display, const std::vector<KeySym>& wanted) : m_display(display) {
        if (wanted.empty()) return;
        int min_code = 0, max_code = 0, per_code = 0;
        XDisplayKeycodes(display, &min_code, &max_code);
        KeySym* map =
            XGetKeyboardMapping(display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
        if (map == nullptr) return;
        std::size_t next = 0;
        // From the top down: the low spare codes are the likelier to belong to a physical key.
        for (int code = max_code; code >= min_code && next < wanted.size(); --code) {
            const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
            if (std::any_of(syms, syms + per_code, [](KeySym sym) { return sym != NoSymbol; })) continue;
            KeySym both[2] = {wanted[next], wanted[next]};  // the same character with and without Shift
            XChangeKeyboardMapping(display, code, 2, both, 1);
            m_bound.push_back(static_cast<KeyCode>(code));
            ++next;
        }
        XFree(map);
        XSync(display, False);
    }
    ~SpareKeyBindings() {
        if (m_bound.empty()) return;
        std::this_thread::sleep_for(kGrace);
        for (const KeyCode code : m_bound) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(m_display, code, 2, none, 1);
        }
        XSync(m_display, False);
    }
    SpareKeyBindings(const SpareKeyBindings&) = delete;
    SpareKeyBindings& operator=(const SpareKeyBindings&) = delete;

private:
    static constexpr auto kGrace = std::chrono::milliseconds(100);
    Display* m_display;
    std::vector<KeyCode> m_bound;
};

class X11Synthesizer : public KeystrokeSynthesizer {
public:
    explicit X11Synthesizer(std::unique_ptr<xdo_t, XdoFree> xdo) : m_xdo(std::move(xdo)) {}
    ~X11Synthesizer() override {
        for (auto key = m_down.rbegin(); key != m_down.rend(); ++key) {
            XTestFakeKeyEvent(display(), *key, False, CurrentTime);
        }
        XSync(display(), False);
    }
    X11Synthesizer(const X11Synthesizer&) = delete;
    X11Synthesizer& operator=(const X11Synthesizer&) = delete;

    std::expected<void, std::string> type_text(std::string_view utf8) override {
        // A NUL ends a C string and types nothing: type the pieces around it.
        std::string text(utf8);
        std::erase(text, '\0');
        if (text.empty()) return {};
        // libxdo types a character that no key has by binding it to a spare key just for that
        // keystroke. A client that reads the keyboard mapping only when it gets to the mapping's
        // change notice then finds the next character's binding, or none, and the character is lost
        // (measured here with a Qt window: about one in three). So every such character gets a
        // spare key of its own for the whole text, and a libxdo context that sees those keys types.
        const SpareKeyBindings bindings(display(), characters_without_key(text));
        std::unique_ptr<xdo_t, XdoFree> typist(xdo_new_with_opened_display(display(), nullptr, False));
        if (!typist) return std::unexpected(std::string("libxdo could not read the keyboard mapping"));
        if (xdo_enter_text_window(typist.get(), CURRENTWINDOW, text.c_str(), kTypingDelayMicroseconds) !=
            XDO_SUCCESS) {
            return std::unexpected(std::string("typing the text through libxdo failed"));
        }
        return {};
    }

    std::expected<void, std::string> press(const Key& key) override {
        auto code = keycode_of(key);
        if (!code) return std::unexpected(std::move(code.error()));
        if (XTestFakeKeyEvent(display(), *code, True, CurrentTime) == 0) {
            return std::unexpected("the X server refused the key press of " + quoted_key_name(key));
        }
        XSync(display(), False);
        m_down.push_back(*code);
        return {};
    }

    std::expected<void, std::string> release(const Key& key) override {
        auto code = keycode_of(key);
        if (!code) return std::unexpected(std::move(code.error()));
        if (XTestFakeKeyEvent(display(), *code, False, CurrentTime) == 0) {
            return std::unexpected("the X server refused the key release of " + quoted_key_name(key));
        }
        XSync(display(), False);
        if (auto held = std::find(m_down.rbegin(), m_down.rend(), *code); held != m_down.rend()) {
            m_down.erase(std::next(held).base());
        }
        return {};
    }

private:
    // xdotool's default pause between typed keys, which applications keep up with.
    static constexpr useconds_t kTypingDelayMicroseconds = 12000;

    Display* display() const { return m_xdo->xdpy; }

    // The keysyms of the printable characters of the text that no key of the current group gives.
    std::vector<KeySym> characters_without_key(const std::string& text) {
        std::vector<KeySym> missing;
        const std::u16string wide = utf8_to_utf16(text);
        for (std::size_t i = 0; i < wide.size(); ++i) {
            char32_t c = wide[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size())
                c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
            if (c < 0x20 || c == 0x7F) continue;  // control characters: libxdo maps \n and \t to keys
            const KeySym sym = keysym_of(c);
            if (std::find(missing.begin(), missing.end(), sym) != missing.end()) continue;
            if (keycode_in_current_group(sym) == 0) missing.push_back(sym);
        }
        return missing;
    }

    std::expected<KeyCode, std::string> keycode_of(const Key& key) {
        KeySym wanted = NoSymbol;
        switch (key.kind) {
            case Key::Kind::Control:
                wanted = XK_Control_L;
                break;
            case Key::Kind::Shift:
                wanted = XK_Shift_L;
                break;
            case Key::Kind::Character:
                wanted = keysym_of(key.character);
                break;
        }
        KeyCode code = keycode_in_current_group(wanted);
        if (code == 0) code = XKeysymToKeycode(display(), wanted);
        if (code == 0)
            return std::unexpected("no key types " + quoted_key_name(key) +
                                   " in the current keyboard layout");
        return code;
    }

    // The key that gives the keysym in the keyboard's active group, at the lowest shift level; 0 when
    // none does. The core mapping alone would not know which layout of several is active.
    KeyCode keycode_in_current_group(KeySym wanted) {
        XkbStateRec state{};
        if (XkbGetState(display(), XkbUseCoreKbd, &state) != Success) return 0;
        XkbDescPtr keyboard = XkbGetMap(display(), XkbAllClientInfoMask, XkbUseCoreKbd);
        if (keyboard == nullptr) return 0;
        KeyCode best = 0;
        int best_level = 0;
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
            const int groups = XkbKeyNumGroups(keyboard, code);
            if (groups == 0) continue;
            const int group = state.group < groups ? state.group : 0;
            const int levels = XkbKeyGroupWidth(keyboard, code, group);
            for (int level = 0; level < levels; ++level) {
                if (XkbKeySymEntry(keyboard, code, level, group) != wanted) continue;
                if (best == 0 || level < best_level) {
                    best = static_cast<KeyCode>(code);
                    best_level = level;
                }
                break;
            }
        }
        XkbFreeKeyboard(keyboard, 0, True);
        return best;
    }

    // First in, last out: our own shortcuts stand aside from before the first key until after the
    // held keys are let go in the destructor.
    SyntheticKeystrokes m_synthetic;
    std::unique_ptr<xdo_t, XdoFree> m_xdo;
    std::vector<KeyCode> m_down;  // in press order
};

std::expected<std::unique_ptr<KeystrokeSynthesizer>, std::string> X11Desktop::create_synthesizer() {
    std::unique_ptr<xdo_t, XdoFree> xdo(xdo_new(nullptr));
    if (!xdo || xdo->xdpy == nullptr) {
        const char* name = std::getenv("DISPLAY");
        return std::unexpected("cannot connect to the X display " +
                               std::string(name != nullptr ? name : "(DISPLAY is not set)"));
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (XTestQueryExtension(xdo->xdpy, &event_base, &error_base, &major, &minor) == 0) {
        return std::unexpected(std::string("the X server has no XTEST extension for synthetic keys"));
    }
    return std::make_unique<X11Synthesizer>(std::move(xdo));
}

}  // namespace
}  // namespace x11

std::shared_ptr<Desktop> create_platform_desktop() { return std::make_shared<x11::X11Desktop>(); }

}  // namespace tq::platform
