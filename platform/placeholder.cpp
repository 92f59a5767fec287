// Keeps the platform library non-empty until its first interface lands.
namespace ridara::platform {
void keep_library() {}
}
