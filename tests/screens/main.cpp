// Screenshot checks: the windows drawn by a real X server (a private Xvfb) in the font that
// stands in for Tahoma; GoogleTest runs in the application started on that display.
#include "Deadline.h"
#include "XServer.h"
#include "ui/PortugueseMessages.h"

#include <QApplication>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    std::unique_ptr<TXServer> x;
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        x = std::make_unique<TXServer>();
        qputenv("DISPLAY", x->Display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        InstallPortugueseTranslations();
        ::testing::InitGoogleTest(&argc, argv);
        InstallTestDeadlines();
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
