#include <gtest/gtest.h>
#include <gtk/gtk.h>

// The GUI tests run under a display of their own (xvfb-run); GTK connects to it once for all.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    gtk_init(&argc, &argv);
    return RUN_ALL_TESTS();
}
