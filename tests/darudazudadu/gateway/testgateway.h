// The test gateway (gateway.py beside this file) as a test or benchmark
// sees it: started in a directory of the caller's on 127.0.0.1, answering
// the routes the caller sets, its journal read back as records. Stopped by
// its own process id when the object goes. Header-only, so that the
// benchmarks can use it without the test libraries.
#pragma once

#include "tests/support/childprocess.h"

#include <unistd.h>

#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef Z2_SOURCE_DIR
#error "built with Z2_SOURCE_DIR"
#endif

namespace z2test {

// One answer of the gateway.
struct GatewayReply {
    int status = 200;
    std::string body;
    // The bytes of this file instead of the body.
    std::string file;
    std::vector<std::pair<std::string, std::string>> headers;
    // Announce the whole file but send only this many bytes of it.
    long cut = -1;
    // Announce this length instead of the file's, send the whole file and
    // close the connection.
    long announce = -1;
    // Answer only once this file exists (30 s at most).
    std::string hold;
};

inline GatewayReply reply(int status, const std::string& body)
{
    GatewayReply r;
    r.status = status;
    r.body = body;
    return r;
}

// One request as the gateway received it.
struct GatewayRequest {
    std::string method;
    std::string target;
    std::string cookie;
    std::string userAgent;
    std::string contentType;
    std::string body;
    // The request line and the header lines as they came, each with its
    // CR LF (bytes above 0x7F as UTF-8 of their Latin-1 character).
    std::string head;
};

class TestGateway {
public:
    // The directory must exist; the gateway keeps its certificate, routes
    // and journal there. It listens on the address: 127.0.0.1, or ::1.
    explicit TestGateway(const std::string& directory, const std::string& address = "127.0.0.1")
        : m_directory(directory), m_host(address.find(':') == std::string::npos ? address : "[" + address + "]")
    {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            ::unsetenv(name);
        }
        // The system's interpreter when there is one: a wrapper found first
        // in PATH may cost a second per start.
        const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        m_process.reset(new ChildProcess(
            {python, std::string(Z2_SOURCE_DIR) + "/tests/darudazudadu/gateway/gateway.py", directory, address},
            directory + "/gateway.log", ChildProcess::PIPE_OUTPUT));
        std::istringstream ready(m_process->readLine(std::chrono::seconds(30)));
        std::string word;
        ready >> word >> m_port;
        if (word != "ready" || m_port <= 0) {
            std::ifstream log(directory + "/gateway.log");
            const std::string why((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            throw std::runtime_error("the test gateway did not start: " + why);
        }
    }

    int port() const { return m_port; }
    // "127.0.0.1:<port>", or "[::1]:<port>".
    std::string authority() const { return m_host + ":" + std::to_string(m_port); }
    std::string url(const std::string& pathAndQuery) const { return "https://" + authority() + pathAndQuery; }
    std::string certificate() const { return m_directory + "/gateway.crt"; }

    // Sets the answer for a path (without query); the routes file is
    // replaced whole, so a request never reads half of it.
    void route(const std::string& path, const GatewayReply& reply) { route(path, std::vector<GatewayReply>{reply}); }

    // Answers the path's requests with the replies in turn (counted since
    // the gateway started), every one after the last with the last.
    void route(const std::string& path, const std::vector<GatewayReply>& replies)
    {
        m_routes[path] = replies;
        std::ostringstream json;
        json << "{";
        const char* separator = "";
        for (const auto& entry : m_routes) {
            json << separator << quote(entry.first) << ": ";
            if (entry.second.size() == 1) {
                json << routeJson(entry.second.front());
            } else {
                json << "{\"sequence\": [";
                const char* comma = "";
                for (const GatewayReply& r : entry.second) {
                    json << comma << routeJson(r);
                    comma = ", ";
                }
                json << "]}";
            }
            separator = ", ";
        }
        json << "}";
        const std::string path_ = m_directory + "/routes.json";
        std::ofstream(path_ + ".new", std::ios::trunc) << json.str();
        std::rename((path_ + ".new").c_str(), path_.c_str());
    }

    // The requests journalled so far. A last line without its line feed is
    // still being written (a long one goes out in several writes): it is
    // left for the next look.
    std::vector<GatewayRequest> journal() const
    {
        std::vector<GatewayRequest> requests;
        std::ifstream in(m_directory + "/journal.jsonl");
        Json::CharReaderBuilder builder;
        for (std::string line; std::getline(in, line) && !in.eof();) {
            Json::Value entry;
            std::string errors;
            std::istringstream text(line);
            if (!Json::parseFromStream(builder, text, &entry, &errors)) {
                throw std::runtime_error("bad journal line: " + line);
            }
            requests.push_back({entry["method"].asString(), entry["target"].asString(), entry["cookie"].asString(),
                                entry["user_agent"].asString(), entry["content_type"].asString(),
                                entry["body"].asString(), entry["head"].asString()});
        }
        return requests;
    }

    static std::string routeJson(const GatewayReply& r)
    {
        std::ostringstream json;
        json << "{\"status\": " << r.status;
        if (r.file.empty()) {
            json << ", \"body\": " << quote(r.body);
        } else {
            json << ", \"file\": " << quote(r.file);
        }
        if (r.cut >= 0) {
            json << ", \"cut\": " << r.cut;
        }
        if (r.announce >= 0) {
            json << ", \"announce\": " << r.announce;
        }
        if (!r.hold.empty()) {
            json << ", \"hold\": " << quote(r.hold);
        }
        json << ", \"headers\": [";
        const char* comma = "";
        for (const auto& header : r.headers) {
            json << comma << "[" << quote(header.first) << ", " << quote(header.second) << "]";
            comma = ", ";
        }
        json << "]}";
        return json.str();
    }

    // JSON string literal of a text (bytes above 0x7F pass as they are).
    static std::string quote(const std::string& text)
    {
        std::string out = "\"";
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    }

private:
    std::string m_directory;
    // The address as a URL's host writes it.
    std::string m_host;
    int m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
    std::map<std::string, std::vector<GatewayReply>> m_routes;
};

}  // namespace z2test
