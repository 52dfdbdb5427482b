// Asks GIO's proxy resolver, the way desktop programs do, where requests to
// the given addresses go. Prints the resolver's type name on the first line,
// then the first answer for each address ("direct://" or the proxy's URL).
//   proxy_lookup URL...
#include <gio/gio.h>

#include <cstdio>

int main(int argc, char **argv)
{
    GProxyResolver *resolver = g_proxy_resolver_get_default();
    std::printf("%s\n", G_OBJECT_TYPE_NAME(resolver));
    for (int i = 1; i < argc; ++i) {
        GError *error = nullptr;
        gchar **proxies = g_proxy_resolver_lookup(resolver, argv[i], nullptr, &error);
        if (!proxies) {
            std::printf("error: %s\n", error->message);
            g_error_free(error);
            continue;
        }
        std::printf("%s\n", proxies[0] ? proxies[0] : "");
        g_strfreev(proxies);
    }
    return 0;
}
