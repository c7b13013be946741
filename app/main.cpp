#include <cstdio>

// The app's entry point. The window and the event loop arrive with the UI layer.
int main() {
    std::puts("KorvexVPN: core built; the user interface is not part of this build yet.");
    return 0;
}
