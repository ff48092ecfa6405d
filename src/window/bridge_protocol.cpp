#include "window/bridge_protocol.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace plivora {
namespace {

using rapidjson::SizeType;

using InputStream = rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream>;

// Reads SAX events of a request: enforces the depth limit, notes the first
// top-level "id" member when it is a number, and passes every event on to
// `dom` (none: only the id is looked for, and reading stops once it is found).
class RequestReader {
public:
    explicit RequestReader(rapidjson::Document* dom) : m_dom(dom) {}

    bool too_deep() const { return m_too_deep; }
    const std::optional<std::string>& id() const { return m_id; }

    bool Null() { return value() && (!m_dom || m_dom->Null()); }
    bool Bool(bool b) { return value() && (!m_dom || m_dom->Bool(b)); }
    bool Int(int i) {
        return number([&](auto& w) { w.Int(i); }) && (!m_dom || m_dom->Int(i));
    }
    bool Uint(unsigned u) {
        return number([&](auto& w) { w.Uint(u); }) && (!m_dom || m_dom->Uint(u));
    }
    bool Int64(int64_t i) {
        return number([&](auto& w) { w.Int64(i); }) && (!m_dom || m_dom->Int64(i));
    }
    bool Uint64(uint64_t u) {
        return number([&](auto& w) { w.Uint64(u); }) && (!m_dom || m_dom->Uint64(u));
    }
    bool Double(double d) {
        return number([&](auto& w) { w.Double(d); }) && (!m_dom || m_dom->Double(d));
    }
    bool RawNumber(const char* s, SizeType length, bool copy) {
        return value() && (!m_dom || m_dom->RawNumber(s, length, copy));
    }
    bool String(const char* s, SizeType length, bool copy) {
        return value() && (!m_dom || m_dom->String(s, length, copy));
    }
    bool StartObject() { return open() && (!m_dom || m_dom->StartObject()); }
    bool Key(const char* s, SizeType length, bool copy) {
        m_id_next = m_depth == 1 && !m_id_seen && std::string_view(s, length) == "id";
        return !m_dom || m_dom->Key(s, length, copy);
    }
    bool EndObject(SizeType members) {
        --m_depth;
        return !m_dom || m_dom->EndObject(members);
    }
    bool StartArray() { return open() && (!m_dom || m_dom->StartArray()); }
    bool EndArray(SizeType elements) {
        --m_depth;
        return !m_dom || m_dom->EndArray(elements);
    }

private:
    // A value other than a number; false ends a scan once the id's turn is over.
    bool value() {
        if (!m_id_next) return true;
        m_id_next = false;
        m_id_seen = true;
        return m_dom != nullptr;
    }
    template <typename Write>
    bool number(Write write) {
        if (m_id_next) {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            write(writer);
            m_id = std::string(buffer.GetString(), buffer.GetSize());
        }
        return value();
    }
    bool open() {
        if (!value()) return false;
        if (++m_depth > BRIDGE_DEPTH_LIMIT) {
            m_too_deep = true;
            return false;
        }
        return true;
    }

    rapidjson::Document* m_dom;
    unsigned m_depth = 0;
    bool m_too_deep = false;
    bool m_id_next = false;
    bool m_id_seen = false;
    std::optional<std::string> m_id;
};

template <unsigned Flags>
struct LimitedParse {
    std::string_view text;
    std::optional<std::string> id;
    bool ok = false;

    // Document::Populate's generator: fills the document, or leaves it empty.
    bool operator()(rapidjson::Document& dom) {
        RequestReader reader(&dom);
        ok = read(reader);
        id = reader.id();
        return ok;
    }

    template <typename Handler>
    bool read(Handler& handler) const {
        rapidjson::MemoryStream bytes(text.data(), text.size());
        InputStream stream(bytes);
        rapidjson::Reader json;
        return !json.Parse<Flags | rapidjson::kParseIterativeFlag |
                           rapidjson::kParseValidateEncodingFlag>(stream, handler)
                    .IsError();
    }
};

// A document for the text, iteratively and within the limits; null when the
// text is too long, too deep or not JSON. `id` gets the top-level numeric id
// wherever it could be seen, also when the rest cannot be read.
template <unsigned Flags>
std::unique_ptr<rapidjson::Document> parse_limited(std::string_view text,
                                                   std::optional<std::string>* id = nullptr) {
    LimitedParse<Flags> parse{text, std::nullopt, false};
    if (text.size() > BRIDGE_REQUEST_LIMIT) {
        if (id) {
            RequestReader scan(nullptr);
            (void)parse.read(scan);
            *id = scan.id();
        }
        return nullptr;
    }
    auto dom = std::make_unique<rapidjson::Document>();
    dom->Populate(parse);
    if (id) *id = parse.id;
    return parse.ok ? std::move(dom) : nullptr;
}

// Answers exactly once: with the operation's result, or with its neutral
// result when the handler threw or let the last copy of its reply go.
class ReplyOnce {
public:
    ReplyOnce(std::function<void(std::string)> deliver, std::string neutral)
        : m_deliver(std::move(deliver)), m_neutral(std::move(neutral)) {}
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;
    ~ReplyOnce() { answer(std::move(m_neutral)); }

    void answer(std::string result) {
        if (m_answered.exchange(true)) return;
        try {
            m_deliver(std::move(result));
        } catch (...) {
            // The way back is gone; there is nobody left to tell.
        }
    }
    void answer_neutral() { answer(m_neutral); }

private:
    std::function<void(std::string)> m_deliver;
    std::string m_neutral;
    std::atomic<bool> m_answered{false};
};

const rapidjson::Value& empty_array() {
    static const rapidjson::Value empty(rapidjson::kArrayType);
    return empty;
}

void run(const BridgeOperation& operation, const rapidjson::Value& args,
         std::function<void(std::string)> deliver) {
    auto once = std::make_shared<ReplyOnce>(std::move(deliver), operation.neutral_result);
    try {
        operation.handler(args, [once](std::string result) { once->answer(std::move(result)); });
    } catch (...) {
        once->answer_neutral();
    }
}

}  // namespace

BridgeProtocol::BridgeProtocol(std::vector<BridgeOperation> operations)
    : m_operations(std::move(operations)) {
    for (const BridgeOperation& operation : m_operations) m_names.push_back(operation.name);
}

std::string BridgeProtocol::operation_names_json() const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (const std::string& name : m_names)
        writer.String(name.c_str(), static_cast<SizeType>(name.size()));
    writer.EndArray();
    return std::string(buffer.GetString(), buffer.GetSize());
}

const BridgeOperation* BridgeProtocol::find(std::string_view name) const {
    for (const BridgeOperation& operation : m_operations) {
        if (operation.name == name && operation.handler) return &operation;
    }
    return nullptr;
}

void BridgeProtocol::handle(std::string_view request_text, BridgeSend send) const {
    const BridgeOperation* operation = nullptr;
    const rapidjson::Value* args = &empty_array();
    std::optional<std::string> id;
    std::unique_ptr<rapidjson::Document> request;
    try {
        request = parse_limited<rapidjson::kParseDefaultFlags>(request_text, &id);
        if (request && request->IsObject() && id) {
            const rapidjson::Value& object = *request;
            const auto op = object.FindMember("op");
            if (op != object.MemberEnd() && op->value.IsString())
                operation = find({op->value.GetString(), op->value.GetStringLength()});
            const auto given = object.FindMember("args");
            if (given != object.MemberEnd() && given->value.IsArray()) args = &given->value;
        }
    } catch (...) {
        operation = nullptr;  // out of memory: answered as unreadable
    }
    const std::string id_json = id.value_or("null");
    auto deliver = [send = std::move(send), id_json](std::string result) {
        send(bridge_reply_text(id_json, result));
    };
    if (!operation) {
        try {
            deliver("null");
        } catch (...) {
        }
        return;
    }
    run(*operation, *args, std::move(deliver));
}

void BridgeProtocol::call(std::string_view operation_name, std::string_view args_json,
                          BridgeReply reply) const {
    auto deliver = [reply = std::move(reply)](std::string result) {
        reply(is_json_text(result) ? std::move(result) : std::string("null"));
    };
    const BridgeOperation* operation = find(operation_name);
    if (!operation) {
        try {
            deliver("null");
        } catch (...) {
        }
        return;
    }
    std::unique_ptr<rapidjson::Document> args;
    try {
        args = parse_limited<rapidjson::kParseNanAndInfFlag>(args_json);
    } catch (...) {
    }
    run(*operation, args && args->IsArray() ? *args : empty_array(), std::move(deliver));
}

bool is_json_text(std::string_view text) {
    rapidjson::MemoryStream bytes(text.data(), text.size());
    InputStream stream(bytes);
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> ignore;
    // A byte-order mark would be skipped by the stream, but is no JSON.
    return !text.starts_with("\xEF\xBB\xBF") &&
           !reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(
                    stream, ignore)
                .IsError();
}

std::string bridge_reply_text(std::string_view id_json, std::string_view result_json) {
    std::string reply;
    reply.reserve(24 + id_json.size() + result_json.size());
    reply += R"({"id":)";
    reply += id_json;
    reply += R"(,"result":)";
    // Spliced in whole, so the result keeps its members' order.
    reply += is_json_text(result_json) ? result_json : std::string_view("null");
    reply += '}';
    return reply;
}

}  // namespace plivora
