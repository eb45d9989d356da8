// test_window.cpp: pages drawn at several scales and blends into a real window on the display,
// read back from the screen and compared with the same drawings into a memory DC; the window's
// picture is saved under the test results for a person to look at.
#include "gdi_util.h"

namespace {

constexpr int kWidth = 360, kHeight = 200;
constexpr COLORREF kWindowColour = RGB(0x50, 0x60, 0x70);

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcW(window, message, w, l);
}

// A shown top-level window of the test's own class, destroyed with the holder.
struct TestWindow {
    HWND window = nullptr;
    TestWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VlmDrawTest";
        RegisterClassW(&wc);
        window = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"drawing", WS_POPUP | WS_VISIBLE, 0, 0, kWidth,
                                 kHeight, nullptr, nullptr, wc.hInstance, nullptr);
        if (!window) return;
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    ~TestWindow() {
        if (window) DestroyWindow(window);
        UnregisterClassW(L"VlmDrawTest", GetModuleHandleW(nullptr));
    }
};

// A page with a colour gradient and alpha rising from left to right.
void PaintWithAlphaRamp(IMG_PAGE page) {
    PaintPhoto(page);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(IMG_PageGetSize(page, &w, &h), 0);
    WritePixels(page, [&](uint32_t x, uint32_t, uint8_t* p) { p[3] = uint8_t(x * 255 / (w - 1)); });
}

// The drawings, the same on any device context: four scales and blends of a 32-bit page with
// alpha, a masked 24-bit page and an 8-bit gray page.
void DrawAll(HDC dc, IMG_PAGE alpha, IMG_PAGE colour, IMG_PAGE gray) {
    const RECT half{10, 10, 50, 40}, whole{60, 10, 140, 70}, twice{150, 10, 310, 130}, source{0, 0, 80, 60};
    EXPECT_EQ(IMG_PageStretchDraw(alpha, dc, &half, &source, 0, IMG_SCALE_AREA), 0);
    EXPECT_EQ(IMG_PageDraw(alpha, dc, whole.left, whole.top, 80, 60, 0, 0, 0), 0);
    EXPECT_EQ(IMG_PageStretchDraw(alpha, dc, &twice, &source, IMG_DRAW_ON_BACKGROUND, IMG_SCALE_BSPLINE), 0);
    const RECT masked{10, 80, 90, 140}, grayed{10, 145, 130, 190};
    EXPECT_EQ(IMG_PageStretchDraw(colour, dc, &masked, &source, IMG_DRAW_NO_BLUE | IMG_DRAW_NO_GREEN, 0), 0);
    EXPECT_EQ(IMG_PageDrawF(gray, dc, &grayed, 10.5, 5.25, 70.5, 35.75, 0, IMG_SCALE_BSPLINE), 0);
    const RECT blended{320, 10, 350, 190};
    EXPECT_EQ(IMG_PageStretchDraw(alpha, dc, &blended, &source, 0, IMG_SCALE_NEAREST), 0);
}

}  // namespace

TEST(WindowDrawing, TheScreenShowsWhatAMemoryDcShows) {
    TestWindow test;
    ASSERT_NE(test.window, nullptr);
    PageHolder alpha(80, 60, IMG_PIXFMT_BGRA32, 0), colour(80, 60, IMG_PIXFMT_BGR24, 0),
        gray(80, 60, IMG_PIXFMT_GRAY8, 0);
    PaintWithAlphaRamp(alpha);
    PaintPhoto(colour, 2);
    PaintPhoto(gray, 3);
    ASSERT_EQ(IMG_PageSetBgColor(alpha, 0x00FFFFFF), 0);

    HDC window = GetDC(test.window);
    ASSERT_NE(window, nullptr);
    HBRUSH brush = CreateSolidBrush(kWindowColour);
    const RECT all{0, 0, kWidth, kHeight};
    FillRect(window, &all, brush);
    DrawAll(window, alpha, colour, gray);
    GdiFlush();
    DibDc screen(kWidth, kHeight, 0);
    ASSERT_TRUE(BitBlt(screen.dc, 0, 0, kWidth, kHeight, window, 0, 0, SRCCOPY));
    ReleaseDC(test.window, window);

    DibDc memory(kWidth, kHeight, 0);
    FillRect(memory.dc, &all, brush);
    DeleteObject(brush);
    DrawAll(memory.dc, alpha, colour, gray);

    const std::wstring picture = TestResultsFolder() + L"\\gdi_window_drawing.bmp";
    EXPECT_TRUE(SaveBmp(picture, screen.bits, kWidth, kHeight));
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (screen.At(x, y) != memory.At(x, y) && wrong++ < 3)
                ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << screen.At(x, y) << " on the screen, "
                              << memory.At(x, y) << " in memory";
    EXPECT_EQ(wrong, 0);
    // Not all one colour: the drawings are there.
    EXPECT_NE(screen.At(30, 25), screen.At(5, 5));
    EXPECT_NE(screen.At(200, 100), screen.At(5, 5));
}
