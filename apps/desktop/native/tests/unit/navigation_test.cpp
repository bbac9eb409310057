// Which addresses the window's frames may show.
#include <gtest/gtest.h>

#include <string>

#include "host/navigation.hpp"

namespace corvane::host {
namespace {

TEST(Navigation, OnlyOurOwnPagesQualify) {
  struct Case {
    std::string uri;
    bool own;
  };
  const Case cases[] = {
      {"corvane://localhost/", true},
      {"corvane://localhost/index.html", true},
      {"corvane://localhost/drop.html?x=1#y", true},
      {"corvane://localhost/assets/a.js", true},
      {"corvane://localhost", false},  // no path: not how our pages are addressed
      {"corvane://localhost.evil/", false},
      {"corvane://localhostx/", false},
      {"corvane://localhost:8080/", false},
      {"corvane://user@localhost/", false},
      {"corvane://evil/corvane://localhost/", false},
      {"corvane:/localhost/", false},
      {"corvane://LOCALHOST/", false},  // another host to the web view: another origin
      {"CORVANE://localhost/", false},
      {"http://localhost/", false},
      {"http://127.0.0.1:1420/", false},
      {"https://corvane.example/", false},
      {"file:///etc/passwd", false},
      {"about:srcdoc", true},  // an <iframe srcdoc>
      {"about:srcdoc#x", false},
      {"about:blank", false},
      {"data:text/html,<p>x", false},
      {"blob:corvane://localhost/1234", false},
      {"javascript:alert(1)", false},
      {"", false},
      {std::string("corvane://localhost\0/", 21), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(frame_may_show(c.uri), c.own);
  }
}

}  // namespace
}  // namespace corvane::host
