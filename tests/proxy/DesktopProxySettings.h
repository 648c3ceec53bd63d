/*
 * Sets keys of the org.gnome.system.proxy schema through GSettings so a test can pose as a GNOME
 * user's proxy choice. Constructing an object resets mode and autoconfig-url, blanks host and port
 * of the http, https and socks children, and turns HTTP authentication off, so every case starts
 * from the same state. The setters then change single keys. Check Installed first, because
 * GSettings treats a missing schema as a fatal error.
 */
#pragma once

#include <gio/gio.h>

#include <memory>

// Writes the desktop's proxy settings into the in-memory GSettings store.
class DesktopProxySettings {
public:
    // Looks the schema up in the default source and its parents (the TRUE argument). Returns false
    // when there is no source at all or no such schema.
    static bool Installed() {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        if (source == nullptr) {
            return false;
        }
        GSettingsSchema* schema =
            g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
        if (schema == nullptr) {
            return false;
        }
        // The lookup returns its own reference, which is dropped here because only the schema's
        // presence matters.
        g_settings_schema_unref(schema);
        return true;
    }

    DesktopProxySettings() : settings_(g_settings_new("org.gnome.system.proxy"), &g_object_unref) {
        for (const char* key : {"mode", "autoconfig-url"}) {
            g_settings_reset(settings_.get(), key);
        }
        for (const char* protocol : {"http", "https", "socks"}) {
            SetProxy(protocol, "", 0);
        }
        SetAuthentication(false, "", "");
    }

    void SetMode(const char* mode) { g_settings_set_string(settings_.get(), "mode", mode); }
    void SetUrl(const char* url) { g_settings_set_string(settings_.get(), "autoconfig-url", url); }
    void SetProxy(const char* protocol, const char* host, int port) {
        const std::unique_ptr<GSettings, decltype(&g_object_unref)> child(
            g_settings_get_child(settings_.get(), protocol), &g_object_unref);
        g_settings_set_string(child.get(), "host", host);
        g_settings_set_int(child.get(), "port", port);
    }

    // The credentials live under the http child only, whichever protocol's proxy is set.
    void SetAuthentication(bool use, const char* user, const char* password) {
        const std::unique_ptr<GSettings, decltype(&g_object_unref)> http(
            g_settings_get_child(settings_.get(), "http"), &g_object_unref);
        g_settings_set_boolean(http.get(), "use-authentication", use ? TRUE : FALSE);
        g_settings_set_string(http.get(), "authentication-user", user);
        g_settings_set_string(http.get(), "authentication-password", password);
    }

private:
    std::unique_ptr<GSettings, decltype(&g_object_unref)> settings_;
};
