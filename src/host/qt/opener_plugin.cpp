// The opener, "plugin:opener|<command>": hands addresses to the system's default handler.
//
//   open_url {url, with?}      -> null. Only addresses inside the opener's scope of the permission
//                                 tables (mailto:, tel:, http://, https://; the scheme in any case)
//                                 are handed over; anything else is refused with a text that names
//                                 its scheme. with: absent or null; choosing the program is refused.
//   reveal_item_in_dir {path}  -> null. Opens the folder that holds an existing file or folder
//                                 (given by its absolute path) in the file manager.
//
// Its page script sends link clicks to open_url: the primary button without Meta or Alt, not
// already handled by the page, on a link whose target is "_blank" (or any link while Ctrl or Shift
// is held) and whose address has a scheme of the scope. Pages that ask for a new window in any
// other way (window.open, a target the script leaves alone) reach open_url through the page bridge.
#include "host/qt/opener_plugin.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <future>

#include "host/app_handle.h"
#include "host/context.h"
#include "host/permissions.h"
#include "host/plugin_args.h"
#include "host/plugins.h"

namespace tq::host {
namespace {

constexpr char kPageScript[] = R"tqjs((function () {
  'use strict';
  const schemes = new Set(@SCHEMES@);
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find(
      (node) => (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.hasAttribute('href'));
    if (!link || !(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (error) {
      return;
    }
    if (!schemes.has(url.protocol)) return;
    event.preventDefault();
    window.__TALLOWQUILL__.invoke('plugin:opener|open_url', { url: url.href }).catch((error) => {
      console.error('[TQ] the link was not opened: ' + error);
    });
  });
})();
)tqjs";

class OpenerPlugin final : public Plugin {
public:
    OpenerPlugin(bool with_page_script, UrlHandler handler)
        : m_with_page_script(with_page_script), m_handler(std::move(handler)) {}

    [[nodiscard]] std::string name() const override { return "opener"; }

    void setup(AppHandle& app) override { m_scope = app.context().permissions.opener_url_scope; }

    [[nodiscard]] std::string page_script() const override {
        if (!m_with_page_script) return {};
        // The schemes of the scope as the page's URL parser writes them ("https:").
        nlohmann::json schemes = nlohmann::json::array();
        for (const std::string& pattern : m_scope) {
            std::string scheme = url_scheme(pattern);
            if (!scheme.empty()) schemes.push_back(scheme + ":");
        }
        std::string script = kPageScript;
        script.replace(script.find("@SCHEMES@"), 9, schemes.dump());
        return script;
    }

    bool handle(Invoke& invoke) override {
        PluginArgs args(invoke, name());
        if (invoke.command == "open_url") {
            std::string url = args.text("url");
            if (args.optional_text("with")) args.fail("opening with a chosen program is not supported");
            if (args.rejected(invoke)) return true;
            PermissionTables tables;
            tables.opener_url_scope = m_scope;
            if (auto allowed = check_opener_url(tables, url); !allowed) {
                invoke.resolver->reject(allowed.error());
                return true;
            }
            answer(invoke, m_handler(*invoke.app, url));
        } else if (invoke.command == "reveal_item_in_dir") {
            std::string path = args.text("path");
            if (args.rejected(invoke)) return true;
            const std::filesystem::path item(path);
            std::error_code error;
            if (!item.is_absolute()) {
                invoke.resolver->reject("cannot reveal \"" + path + "\": the path must be absolute");
            } else if (!std::filesystem::exists(item, error)) {
                invoke.resolver->reject("cannot reveal \"" + path + "\": it does not exist");
            } else {
                const QString folder = QString::fromStdString(item.parent_path().string());
                answer(invoke, m_handler(*invoke.app, QUrl::fromLocalFile(folder).toString().toStdString()));
            }
        } else {
            return false;
        }
        return true;
    }

private:
    static void answer(Invoke& invoke, const std::expected<void, std::string>& done) {
        if (done)
            invoke.resolver->resolve("null");
        else
            invoke.resolver->reject(done.error());
    }

    bool m_with_page_script;
    UrlHandler m_handler;
    std::vector<std::string> m_scope;
};

}  // namespace

std::expected<void, std::string> open_with_system(AppHandle& app, const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid()) {
        return std::unexpected("the address \"" + url + "\" was not opened: it is not a valid URL (" +
                               parsed.errorString().toStdString() + ")");
    }
    // Qt's desktop services belong to the GUI thread; a task dropped at shutdown breaks the promise.
    auto opened = std::make_shared<std::promise<bool>>();
    std::future<bool> result = opened->get_future();
    app.run_on_main_thread([opened, parsed] { opened->set_value(QDesktopServices::openUrl(parsed)); });
    try {
        if (result.get()) return {};
    } catch (const std::future_error&) {
        return std::unexpected(std::string("the address was not opened: the application is shutting down"));
    }
    return std::unexpected(
        "the address \"" + url +
        "\" was not opened: the system has no program for it (on Linux, install xdg-open or "
        "set BROWSER)");
}

std::unique_ptr<Plugin> opener_plugin_with(bool with_page_script, UrlHandler handler) {
    return std::make_unique<OpenerPlugin>(with_page_script, std::move(handler));
}

std::unique_ptr<Plugin> opener_plugin(bool with_page_script) {
    return opener_plugin_with(with_page_script, open_with_system);
}

}  // namespace tq::host
