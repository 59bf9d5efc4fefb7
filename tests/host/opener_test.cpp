// The opener as a page meets it: its page script takes the link clicks that belong to the system's
// handler, new windows go through the same scope, and open_url refuses what is outside it.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "host_test_support.h"

namespace tq::host::test {
namespace {

using nlohmann::json;

class OpenerTest : public testing::Test {
protected:
    // The page is shared with other tests, so any earlier links block is removed before a fresh
    // one is added. A window flag makes sure the catch-all listener is added only once per page.
    void SetUp() override {
        main_page.wait_until_ready();
        main_page.eval(R"((() => {
            document.getElementById('links')?.remove();
            const links = document.createElement('div');
            links.id = 'links';
            links.innerHTML = `
              <a id="blank" target="_blank" href="https://example.com/blank">blank</a>
              <a id="plain" href="https://example.com/plain"><span id="inner">plain</span></a>
              <a id="upper" target="_blank" href="HTTPS://Example.com/upper">upper</a>
              <a id="mail" target="_blank" href="mailto:help@example.com">mail</a>
              <a id="file" target="_blank" href="file:///etc/passwd">file</a>
              <a id="handled" target="_blank" href="https://example.com/handled">handled</a>`;
            document.body.append(links);
            document.getElementById('handled').addEventListener('click', (e) => e.preventDefault());
            if (!window.__tqCatchAll) {
              // After the opener's listener: no click of these tests navigates this page.
              window.addEventListener('click', (e) => e.preventDefault());
              window.__tqCatchAll = true;
            }
            return true;
          })())");
        // Clears addresses left by earlier tests or by loading the page.
        clear_opened_urls();
    }

    // Clicks the element and answers the addresses handed to the system by then.
    std::vector<std::string> click(const std::string& id, const std::string& init) {
        clear_opened_urls();
        // init is a JavaScript object literal merged over bubbles, cancelable and composed, so the
        // click reaches listeners above the element and can be cancelled. An example is "{ button:
        // 0, ctrlKey: true }".
        main_page.eval(
            "document.getElementById('" + id +
            "').dispatchEvent(new MouseEvent('click', Object.assign({ bubbles: true, cancelable: true, "
            "composed: true }, " +
            init + ")))");
        // Calls run one at a time in order: once this one is answered, the click's call has been.
        Outcome flushed = main_page.await("T.invoke('echo', {})");
        EXPECT_TRUE(flushed.ok) << flushed.error;
        return opened_urls();
    }

    // app is declared before main_page, which is built from it.
    QtApp& app = shared_app();
    PageDriver main_page{app, "main"};
};

TEST_F(OpenerTest, LinkClicksThatBelongToTheSystemGoToItAndOthersStay) {
    using Urls = std::vector<std::string>;
    struct Case {
        const char* id;
        const char* init;
        Urls opened;
    };
    // These are handed to the system: a left click on a target=_blank link, and a ctrl- or
    // shift-click on any link. These are not: a plain click, meta or alt, the middle button, a
    // link whose own handler prevented the default, and a file: link. A click on the inner span
    // opens its anchor's address, and the upper-case address arrives in lower case.
    for (const Case& c : std::vector<Case>{
             {"blank", "{ button: 0 }", {"https://example.com/blank"}},
             {"inner", "{ button: 0, ctrlKey: true }", {"https://example.com/plain"}},
             {"plain", "{ button: 0, shiftKey: true }", {"https://example.com/plain"}},
             {"upper", "{ button: 0 }", {"https://example.com/upper"}},
             {"mail", "{ button: 0 }", {"mailto:help@example.com"}},
             {"plain", "{ button: 0 }", {}},
             {"blank", "{ button: 0, metaKey: true }", {}},
             {"blank", "{ button: 0, altKey: true }", {}},
             {"blank", "{ button: 1 }", {}},
             {"handled", "{ button: 0 }", {}},
             {"file", "{ button: 0 }", {}},
         }) {
        SCOPED_TRACE(std::string(c.id) + " " + c.init);
        EXPECT_EQ(click(c.id, c.init), c.opened);
    }
}

TEST_F(OpenerTest, NewWindowsGoThroughTheOpenerInsteadOfOpening) {
    // Two windows are opened at once, and the file: one is refused. The later comparison shows the
    // refused address never arrives, even between the two waits.
    main_page.eval("window.open('https://example.com/popup'), window.open('file:///etc/passwd'), true");
    EXPECT_TRUE(app.run_until([] { return !opened_urls().empty(); }, kPatience));
    main_page.eval("window.open('tel:+441234567'), true");
    EXPECT_TRUE(app.run_until([] { return opened_urls().size() >= 2; }, kPatience));
    EXPECT_EQ(opened_urls(), (std::vector<std::string>{"https://example.com/popup", "tel:+441234567"}));
}

TEST_F(OpenerTest, OpenUrlRefusesAddressesOutsideTheScopeByTheirScheme) {
    struct Case {
        const char* url;
        std::string error;
    };
    const std::string scope = "(mailto:, tel:, http://, https://)";
    for (const Case& c : std::vector<Case>{
             {"file:///etc/passwd",
              "the address \"file:///etc/passwd\" was not opened: its scheme \"file\" is "
              "outside the opener's scope " +
                  scope},
             {"JavaScript:alert(1)",
              "the address \"JavaScript:alert(1)\" was not opened: its scheme \"javascript\" "
              "is outside the opener's scope " +
                  scope},
             {"/usr/bin/xterm",
              "the address \"/usr/bin/xterm\" was not opened: it has no scheme; only addresses "
              "under mailto:, tel:, http://, https:// are opened"},
             {"https:/example.com",
              "the address \"https:/example.com\" was not opened: it does not match the "
              "opener's scope " +
                  scope},
         }) {
        SCOPED_TRACE(c.url);
        Outcome outcome =
            main_page.await("T.invoke('plugin:opener|open_url', { url: '" + std::string(c.url) + "' })");
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, c.error);
    }
    // An extra with argument is refused as invalid arguments, whatever the address.
    Outcome chosen = main_page.await(
        "T.invoke('plugin:opener|open_url', { url: 'https://example.com', with: 'firefox' })");
    EXPECT_EQ(chosen.error,
              "invalid arguments for command plugin:opener|open_url: opening with a chosen program is not "
              "supported");
    // An upper-case scheme is allowed, but a blank inside the address is not.
    Outcome http = main_page.await("T.invoke('plugin:opener|open_url', { url: 'HTTP://example.com/a b' })");
    EXPECT_FALSE(http.ok) << "a blank is no part of an address";
    // None of the refused addresses so far reached the system.
    EXPECT_TRUE(opened_urls().empty());
    Outcome fine = main_page.await("T.invoke('plugin:opener|open_url', { url: 'HTTP://example.com/ok' })");
    EXPECT_TRUE(fine.ok) << fine.error;
    // The accepted address is handed over exactly as written, upper-case scheme and all.
    EXPECT_EQ(opened_urls(), std::vector<std::string>{"HTTP://example.com/ok"});
}

TEST_F(OpenerTest, RevealOpensTheFolderThatHoldsAnExistingItem) {
    // Revealing /usr/bin opens the folder that holds it, /usr, as a file: address.
    Outcome shown = main_page.await("T.invoke('plugin:opener|reveal_item_in_dir', { path: '/usr/bin' })");
    EXPECT_TRUE(shown.ok) << shown.error;
    EXPECT_EQ(opened_urls(), std::vector<std::string>{"file:///usr"});
    // A relative path and a missing item are both refused.
    for (const char* path : {"usr/bin", "/no/such/item"}) {
        SCOPED_TRACE(path);
        Outcome refused = main_page.await("T.invoke('plugin:opener|reveal_item_in_dir', { path: '" +
                                          std::string(path) + "' })");
        EXPECT_FALSE(refused.ok);
    }
    // Only the first reveal reached the system.
    EXPECT_EQ(opened_urls().size(), 1u);
}

}  // namespace
}  // namespace tq::host::test
