/*
 * Registers a POST route that answers a chat request with a generated text, streamed as framed
 * JSON updates. Headers are checked first, then the JSON syntax, then the shape; a failure sends a
 * JSON error and no stream. A body that passes goes through answerFor, pieces and frame, so the
 * list of frames is complete before the first byte is sent. A chunked content provider then sends
 * one frame per call, its position shared between calls, and paces itself through the server so
 * that a stop or a closed connection ends the stream.
 */
#include "devserver/dev_server.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace devserver {

namespace {

using Json = nlohmann::ordered_json;

// Ends every frame, so a client can split the stream here wherever the network cuts it. JSON does
// not escape these characters, so echoed text must not contain them.
const std::string kSeparator = "###pimb_fcabd###";

void fail(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(Json{{"error", message}}.dump(), "application/json");
}

// Why the body is not a chat request, or "" when it is one.
std::string shapeError(const Json& body) {
    // Each check guards the next lookup: body is const, and operator[] on a const object must not
    // be given an absent key. answerFor relies on these checks and repeats none of them.
    if (!body.is_object())
        return "the body must be a JSON object";
    if (!body.contains("model") || !body["model"].is_string())
        return "\"model\" must be a string";
    if (!body.contains("data") || !body["data"].is_object())
        return "\"data\" must be an object";
    const Json& data = body["data"];
    if (!data.contains("user") || !data["user"].is_string())
        return "\"data.user\" must be a string";
    if (!data.contains("n") || !data["n"].is_number_integer())
        return "\"data.n\" must be an integer";
    if (!data.contains("max_tokens") || !data["max_tokens"].is_number_integer())
        return "\"data.max_tokens\" must be an integer";
    if (!data.contains("messages") || !data["messages"].is_array() || data["messages"].empty())
        return "\"data.messages\" must be a non-empty array";
    for (const Json& m : data["messages"]) {
        if (!m.is_object() || !m.contains("role") || !m["role"].is_string() ||
            !m.contains("content") || !m["content"].is_string())
            return "each message needs string \"role\" and \"content\"";
        const std::string& role = m["role"].get_ref<const std::string&>();
        if (role != "user" && role != "assistant" && role != "system")
            return "unknown message role \"" + role + "\"";
    }
    return {};
}

// At most max code points of UTF-8 text, with an ellipsis when cut.
std::string clip(const std::string& text, size_t max) {
    size_t points = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. With max 2, "aяb"
        // counts "a" at byte 0 and "я" at byte 1, then meets "b" at byte 3 with points at 2 and
        // returns "aя…".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && points++ == max)
            return text.substr(0, i) + "…";
    }
    return text;
}

std::string withoutSeparator(std::string text) {
    // Each search starts from the beginning again, since an erasure can join the text on both
    // sides into a new separator.
    for (size_t at = text.find(kSeparator); at != std::string::npos; at = text.find(kSeparator))
        text.erase(at, kSeparator.size());
    return text;
}

// The stand-in's answer: plainly not a model, but it shows what it was sent.
std::string answerFor(const Json& data) {
    const Json& messages = data["messages"];
    const std::string prompt =
        withoutSeparator(clip(messages.back()["content"].get<std::string>(), 300));
    size_t fromUser = 0;
    for (const Json& m : messages)
        fromUser += m["role"] == "user" ? 1 : 0;
    return "Это ответ локального тестового сервера, а не языковой модели.\n\n"
           "Ваш последний запрос: «" + prompt + "».\n"
           "Сообщений в контексте: " + std::to_string(messages.size()) +
           " (от вас: " + std::to_string(fromUser) + ").\n"
           "Наибольшая длина ответа: " + std::to_string(data["max_tokens"].get<long long>()) +
           " токенов.\n\n"
           "Настоящий сервис ответил бы здесь по существу. Этот ответ приходит по частям, "
           "чтобы показать, как текст появляется на экране.";
}

// Splits text into pieces of a few words each, keeping UTF-8 characters whole.
std::vector<std::string> pieces(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    int words = 0;
    // The cuts fall after a space or newline, bytes that never occur inside a multi-byte UTF-8
    // character. Joined again, the pieces give the text exactly: "a b c d" becomes "a b c " and
    // "d". Two breaks in a row count as two words.
    for (char c : text) {
        current += c;
        if (c == ' ' || c == '\n') {
            if (++words == 3) {
                out.push_back(std::move(current));
                current.clear();
                words = 0;
            }
        }
    }
    if (!current.empty())
        out.push_back(std::move(current));
    return out;
}

std::string frame(const std::string& content, const char* mode) {
    // dump() throws on invalid UTF-8, so the content must not begin or end inside a character;
    // clip and pieces both keep to that.
    Json update{{"message", {{"role", "assistant"}, {"content", content}, {"type", "ok"}}},
                {"mode", mode}};
    return update.dump() + kSeparator;
}

} // namespace

void registerChatRoutes(DevServer& server) {
    server.post("/gpts/qel_gpt_api/chat", [&server](const httplib::Request& req,
                                                    httplib::Response& res) {
        if (req.get_header_value("Accept") != "text/event-stream")
            return fail(res, 400, "header Accept must be text/event-stream");
        if (req.get_header_value("Cache-Control") != "no-cache")
            return fail(res, 400, "header Cache-Control must be no-cache");
        // cpp-httplib drops headers with an empty value, so "missing" covers "empty" too.
        if (req.get_header_value("api_key").empty())
            return fail(res, 401, "header api_key is missing or empty");
        // With exceptions turned off, a syntax error gives a discarded value, which the next check
        // turns into a 400.
        const Json body = Json::parse(req.body, nullptr, false);
        if (body.is_discarded())
            return fail(res, 400, "the body is not JSON");
        if (const std::string error = shapeError(body); !error.empty())
            return fail(res, 400, error);

        const std::string answer = answerFor(body["data"]);
        // Appended a few words at a time, then the whole text once more as a replace, as the
        // service does when it settles its final text.
        auto frames = std::make_shared<std::vector<std::string>>();
        for (const std::string& piece : pieces(answer))
            frames->push_back(frame(piece, "append"));
        frames->push_back(frame(answer, "replace"));
        // The provider runs after this handler has returned and may be copied, so the frames and
        // the position are held by shared pointers.
        auto next = std::make_shared<size_t>(0);
        res.set_chunked_content_provider(
            "text/event-stream", [&server, frames, next, &req](size_t, httplib::DataSink& sink) {
                if (*next == frames->size()) {
                    sink.done();
                    return true;
                }
                // The first frame goes out without a pause; each later one waits first. Returning
                // false makes httplib give up the stream.
                if (*next > 0 && !server.pauseWhileConnected(server.streamDelayMs, req))
                    return false;
                const std::string& bytes = (*frames)[(*next)++];
                if (sink.write(bytes.data(), bytes.size()))
                    return true;
                server.noteWriteFailed(req);
                return false;
            });
    });
}

} // namespace devserver
