// A list drawn by us over the page: the options of a <select> element, or the context menu of a
// field, a link or a selection. The engine's own menus open windows of their own, which an
// off-screen view cannot show. Main thread.
#pragma once

#include <cairo.h>
#include <gdk/gdk.h>

#include <functional>
#include <string>
#include <vector>

namespace quentava::platform {

class OptionMenu {
  public:
    struct Row {
        std::string label;
        bool enabled = true;
        bool group = false;  // a heading, or a separator when the label is empty
    };
    struct Actions {
        std::function<void(int row)> chosen;
        std::function<void()> closed;  // after a choice too
    };

    ~OptionMenu() { Close(); }

    // Shows the rows under (or, when there is no room, over) `area`.
    void Open(std::vector<Row> rows, int highlighted, const GdkRectangle& area, int view_width,
              int view_height, Actions actions);
    void Close();
    bool IsOpen() const { return open_; }

    bool Contains(int x, int y) const;
    // True when the highlighted row changed.
    bool Hover(int x, int y);
    // Chooses the row under the point, or closes the menu for a click outside it.
    void Click(int x, int y);
    // Up, Down, Return and Escape; true when something changed.
    bool Key(unsigned symbol);
    void DrawOnto(cairo_surface_t* image) const;

  private:
    int RowAt(int x, int y) const;
    void Choose(int row);

    bool open_ = false;
    Actions actions_;
    std::vector<Row> rows_;
    int highlighted_ = -1;
    int x_ = 0, y_ = 0, width_ = 0;
    static constexpr int kRowHeight = 24;
};

}  // namespace quentava::platform
