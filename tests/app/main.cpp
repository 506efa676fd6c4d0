// Entry of the window tests: the application object on Qt's offscreen platform
// unless another platform was asked for, then every test.
#include "app/qt/Application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    app::TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
