/*
 * Builds the program's fixed start-up description. It takes the identity strings from the build
 * constants and defines a single undecorated main window whose address depends on whether this is
 * a development-server build. It also paints the window icon pixel by pixel into an RGBA buffer.
 */
#include "shell/context.h"

#include <algorithm>
#include <cmath>

namespace kavo::shell {

bool dev_server_build() {
#ifdef KAVO_DEV_SERVER
    return true;
#else
    return false;
#endif
}

Icon window_icon() {
    // A rounded blue square with a white upward-right arrow: "make it bigger".
    constexpr int N = 32;
    Icon icon{N, N, std::vector<uint8_t>(N * N * 4, 0)};
    auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        // Pixels are stored row by row at four bytes each, matching Icon's layout.
        uint8_t* p = &icon.rgba[static_cast<size_t>((y * N + x) * 4)];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    };
    const double radius = 7.0;
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            // Each pixel centre is measured from the nearest point of the inner square [7, 25],
            // which rounds the corners with radius 7. Pixel (0,0) lies 9.19 away and stays
            // transparent; pixel (10,0) lies 6.5 away and gets cover 1.
            double cx = std::clamp(x + 0.5, radius, N - radius), cy = std::clamp(y + 0.5, radius, N - radius);
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            double cover = std::clamp(radius - d + 0.5, 0.0, 1.0);
            if (cover <= 0) continue;
            // This makes a diagonal gradient: t runs from 0 at the top-left to 62/64 at the
            // bottom-right, raising red from 37 and green from 99.
            double t = (x + y) / (2.0 * N);
            put(x, y, static_cast<uint8_t>(37 + 30 * t), static_cast<uint8_t>(99 + 60 * t), 235,
                static_cast<uint8_t>(255 * cover));
        }
    }
    auto white = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < N && y < N) put(x, y, 255, 255, 255, 255);
    };
    for (int i = 8; i <= 23; ++i) {  // the arrow's shaft, two pixels wide
        white(i, N - 1 - i);
        white(i + 1, N - 1 - i);
    }
    for (int i = 14; i <= 24; ++i) {  // its head
        white(i, 7);
        white(i, 8);
        // The head is an L that meets at (24,7): two rows along the top from x 14 to 24, and two
        // columns down the right side to y 17.
        white(23, N - 1 - i);
        white(24, N - 1 - i);
    }
    return icon;
}

AppContext build_app_context() {
    AppContext ctx;
    ctx.product_name = std::string(kProductName);
    ctx.version = std::string(kVersion);
    ctx.identifier = std::string(kIdentifier);
    ctx.description = std::string(kDescription);
    ctx.page_origin = std::string(dev_server_build() ? kDevServerOrigin : kPageOrigin);
    WindowConfig w;
    w.label = "main";
    w.create = false;
    w.url = ctx.page_origin + "/index.html";
    // The development server serves its own root page; the built page is index.html under
    // kPageOrigin.
    if (dev_server_build()) w.url = ctx.page_origin + "/";
    w.title = ctx.product_name;
    w.width = 1280;
    w.height = 800;
    w.min_width = 960;
    w.min_height = 600;
    w.center = true;
    // There is no system frame; the page draws its own title bar with the window commands that
    // capability.cpp allows.
    w.decorations = false;
    w.drag_drop = true;
    w.zoom_hotkeys = false;
    ctx.windows.push_back(std::move(w));
    ctx.icon = window_icon();
    return ctx;
}

}  // namespace kavo::shell
