#pragma once
// The "global-shortcut" plug-in: system-wide shortcuts whose events go to a channel of the page.
//
//   register   {shortcuts: [text, ...], handler: Channel}  -> null
//              (also {shortcut: text, handler}). All or nothing: an unreadable text, a shortcut
//              that is already registered, or a combination that another program holds rejects
//              the call with a text naming the shortcut, and none of the list stays registered.
//   unregister {shortcuts: [text, ...]} or {shortcut: text} -> null; one not registered is skipped.
//   is_registered {shortcut: text} -> bool
//   unregister_all {} -> null
//
// Each event reaches the handler channel as {"shortcut": text as registered, "id": number,
// "state": "Pressed" | "Released"}: one Pressed per press however long the key is held, then one
// Released. Texts are compared as shortcuts, so "ctrl+space" is "Ctrl+Space". Events caused by the
// program's own keystrokes (paste chords, typed text) are dropped, and a Released goes out only
// after its Pressed did. Commands run on the command thread; events come from the shortcut thread.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "host/plugin.h"
#include "platform/global_shortcuts.h"

namespace tq::host {

using GlobalShortcutsFactory =
    std::function<std::expected<std::unique_ptr<platform::GlobalShortcuts>, std::string>(
        platform::ShortcutEventHandler handler)>;

// The factory runs at the first registration (and again after it failed), so a program that
// registers nothing never connects to the desktop.
[[nodiscard]] std::unique_ptr<Plugin> make_global_shortcut_plugin(GlobalShortcutsFactory factory);

}  // namespace tq::host
