// The list of a <select> element, drawn by us over the page: the engine's own menu would open a
// window of its own, which an off-screen view cannot show. Main thread.
#pragma once

#include <cairo.h>
#include <gdk/gdk.h>

#include <string>
#include <vector>

typedef struct _WebKitOptionMenu WebKitOptionMenu;

namespace quentava::platform {

class OptionMenu {
  public:
    ~OptionMenu() { Close(); }

    // Shows the menu under (or, when there is no room, over) the element's area.
    void Open(WebKitOptionMenu* menu, const GdkRectangle& area, int view_width, int view_height);
    void Close();
    bool IsOpen() const { return menu_ != nullptr; }

    bool Contains(int x, int y) const;
    // True when the highlighted row changed.
    bool Hover(int x, int y);
    // Chooses the row under the point, or closes the menu for a click outside it.
    void Click(int x, int y);
    // Up, Down, Return and Escape; true when something changed.
    bool Key(unsigned symbol);
    void DrawOnto(cairo_surface_t* image) const;

  private:
    struct Row {
        std::string label;
        bool enabled = true;
        bool group = false;
    };
    int RowAt(int x, int y) const;
    void Choose(int row);

    WebKitOptionMenu* menu_ = nullptr;  // referenced while open
    std::vector<Row> rows_;
    int highlighted_ = -1;
    int x_ = 0, y_ = 0, width_ = 0;
    static constexpr int kRowHeight = 24;
};

}  // namespace quentava::platform
