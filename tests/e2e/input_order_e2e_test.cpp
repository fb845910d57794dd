// Keys, text and clicks reach the page in the order they were made, even when the page is slow to
// handle them: a click that follows quick typing must not move the focus before the typed keys
// have landed.
#include <gtest/gtest.h>

#include "tests/e2e/shell_fixture.h"

namespace quentava::test {
namespace {

using namespace std::chrono_literals;

// The last value the page reported for a field, or "" when none.
std::string LastValue(const std::string& log, const std::string& field) {
    std::string marker = "\"" + field + "=";
    size_t at = log.rfind(marker);
    if (at == std::string::npos) return "";
    size_t from = at + marker.size();
    return log.substr(from, log.find('"', from) - from);
}

TEST(InputOrder, KeysTypedBeforeAClickLandInTheFieldThatHadTheFocus) {
    Display display(false);
    ASSERT_TRUE(display.ok());
    ShellFixture app(display);
    // Every key press keeps the page busy for a while, as a loaded machine would.
    app.WritePage(std::string(ShellFixture::PageHelpers()) + R"P(
<body style="margin:0;background:#fff">
<input id="one" style="position:absolute;left:0;top:0;width:400px;height:60px;font-size:30px">
<input id="two" style="position:absolute;left:0;top:100px;width:400px;height:60px;font-size:30px">
<script>
for (const field of [one, two]) {
  field.addEventListener('keydown', function () {
    const until = performance.now() + 40;
    while (performance.now() < until) {}
  });
  field.addEventListener('input', function () { say(field.id + '=' + field.value); });
  field.addEventListener('focus', function () { say('focus ' + field.id); });
}
say('ready');
</script></body>)P");
    app.Start();
    Display::Geometry w = app.WaitWindow();
    ASSERT_TRUE(app.WaitLog("ready"));
    auto at = [&](int x, int y) {
        return std::vector<std::string>{"mousemove", std::to_string(w.x + x),
                                        std::to_string(w.y + y)};
    };
    std::vector<std::string> first = at(200, 30);
    first.insert(first.end(), {"click", "1"});
    display.Xdotool(first);
    ASSERT_TRUE(app.WaitLog("\"focus one\"")) << app.Log();

    // Typed quickly, then at once a click into the other field and a key there.
    display.Xdotool({"type", "--delay", "1", "quentava"});
    std::vector<std::string> click = at(200, 130);
    click.insert(click.end(), {"click", "1", "key", "Z"});
    display.Xdotool(click);

    ASSERT_TRUE(app.WaitLog("\"focus two\"", 30s)) << app.Log();
    ASSERT_TRUE(
        WaitFor([&] { return LastValue(app.Log(), "two").find('Z') != std::string::npos; }, 30s))
        << app.Log();
    std::string log = app.Log();
    EXPECT_EQ(LastValue(log, "one"), "quentava") << log;
    EXPECT_EQ(LastValue(log, "two"), "Z") << log;
}

}  // namespace
}  // namespace quentava::test
