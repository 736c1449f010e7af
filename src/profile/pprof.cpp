/*
 * Serializes a profile into the pprof protobuf message and compresses the bytes with gzip.
 * encodeProfile makes one pass over the samples, handing out location ids as new addresses turn
 * up, then resolves those addresses through the Symbolizer, which in turn yields the functions to
 * write. Text is stored once in a StringTable and referred to by index, so the table is written
 * last. gzipFastest is independent of this and compresses whatever buffer it is given.
 */
#include "profile/pprof.h"

#include <map>
#include <new>
#include <protozero/pbf_writer.hpp>
#include <unordered_map>
#include <zlib.h>

#include "profile/symbols.h"

namespace dlrate {
namespace {

// Field numbers of profile.proto.
enum ProfileField : protozero::pbf_tag_type {
    SampleTypeField = 1,
    SampleField = 2,
    MappingField = 3,
    LocationField = 4,
    FunctionField = 5,
    StringTableField = 6,
    TimeNanosField = 9,
    DurationNanosField = 10,
    PeriodTypeField = 11,
    PeriodField = 12,
};

class StringTable {
public:
    // profile.proto requires entry 0 of the string table to be the empty string, so it is claimed
    // before any other text.
    StringTable() { index(""); }
    int64_t index(const std::string& s) {
        // The candidate index is the current table size, and emplace ignores it when the text is
        // already known, so a repeated string gets its first index back.
        auto [it, added] = ids_.emplace(s, static_cast<int64_t>(strings_.size()));
        if (added) strings_.push_back(s);
        return it->second;
    }
    const std::vector<std::string>& strings() const { return strings_; }

private:
    std::unordered_map<std::string, int64_t> ids_;
    std::vector<std::string> strings_;
};

void addValueType(protozero::pbf_writer& parent, protozero::pbf_tag_type tag, const ValueType& v,
                  StringTable& strings) {
    // The nested writer fixes up the message length in its destructor; the parent must not be
    // written to while it is open.
    protozero::pbf_writer w(parent, tag);
    w.add_int64(1, strings.index(v.type));
    w.add_int64(2, strings.index(v.unit));
}

} // namespace

std::string encodeProfile(const ProfileData& profile, const Symbolizer& symbols) {
    std::string out;
    protozero::pbf_writer pw(out);
    StringTable strings;

    for (const ValueType& v : profile.sampleTypes) addValueType(pw, SampleTypeField, v, strings);

    std::unordered_map<uint64_t, uint64_t> locationIds;
    std::vector<uint64_t> locationOrder;
    for (const ProfileSample& sample : profile.samples) {
        std::vector<uint64_t> ids;
        ids.reserve(sample.stack.size());
        for (uint64_t address : sample.stack) {
            // Ids start at 1 because 0 means "no location" in the format. A first stack of
            // addresses A, B, A gives ids 1, 2, 1 and adds only A and B to locationOrder.
            auto [it, added] = locationIds.emplace(address, locationIds.size() + 1);
            if (added) locationOrder.push_back(address);
            ids.push_back(it->second);
        }
        protozero::pbf_writer s(pw, SampleField);
        s.add_packed_uint64(1, ids.begin(), ids.end());
        s.add_packed_int64(2, sample.values.begin(), sample.values.end());
        for (const auto& [key, num] : sample.numLabels) {
            protozero::pbf_writer label(s, 3);
            label.add_int64(1, strings.index(key));
            label.add_int64(3, num);
        }
    }

    const auto& mappings = symbols.mappings();
    for (size_t i = 0; i < mappings.size(); i++) {
        protozero::pbf_writer m(pw, MappingField);
        // Index plus one, again because 0 means none; the locations below must use the same shift
        // for frame.mapping.
        m.add_uint64(1, i + 1);
        m.add_uint64(2, mappings[i].start);
        m.add_uint64(3, mappings[i].limit);
        m.add_uint64(4, 0);
        m.add_int64(5, strings.index(mappings[i].file));
        m.add_int64(6, strings.index(mappings[i].buildID));
        m.add_bool(7, true);
        m.add_bool(8, true);
        m.add_bool(9, true);
    }

    std::map<std::pair<std::string, std::string>, uint64_t> functionIds;
    std::vector<std::pair<std::string, std::string>> functions;
    for (uint64_t address : locationOrder) {
        const Symbolizer::Frame& frame = symbols.resolve(address);
        protozero::pbf_writer loc(pw, LocationField);
        loc.add_uint64(1, locationIds[address]);
        if (frame.mapping >= 0) loc.add_uint64(2, static_cast<uint64_t>(frame.mapping) + 1);
        loc.add_uint64(3, address);
        // An address without a name keeps its location, with no line entry, so the sample ids that
        // point to it stay valid.
        if (!frame.function.empty()) {
            auto key = std::make_pair(frame.function, frame.file);
            // Keyed by name and file together, so functions of the same name in different files
            // stay separate.
            auto [it, added] = functionIds.emplace(key, functionIds.size() + 1);
            if (added) functions.push_back(key);
            protozero::pbf_writer line(loc, 4);
            line.add_uint64(1, it->second);
            line.add_int64(2, frame.line);
        }
    }
    for (const auto& key : functions) {
        protozero::pbf_writer f(pw, FunctionField);
        f.add_uint64(1, functionIds[key]);
        f.add_int64(2, strings.index(key.first));
        f.add_int64(3, strings.index(key.first));
        f.add_int64(4, strings.index(key.second));
    }

    // Zero stands for "not set": heapProfileFromDump fills in neither time, so a heap profile
    // omits both fields.
    if (profile.timeNanos != 0) pw.add_int64(TimeNanosField, profile.timeNanos);
    if (profile.durationNanos != 0) pw.add_int64(DurationNanosField, profile.durationNanos);
    addValueType(pw, PeriodTypeField, profile.periodType, strings);
    pw.add_int64(PeriodField, profile.period);
    // Must follow every strings.index call above, or later strings would be missing from the
    // output. Protobuf readers accept fields in any order.
    for (const std::string& s : strings.strings()) pw.add_string(StringTableField, s);
    return out;
}

namespace {

// zlib's allocations go through `new`, so that running out of memory while compressing is
// handled like anywhere else in the tool (the new handler's fatal stop), or is an error where
// no handler is set.
voidpf zlibAlloc(voidpf, uInt items, uInt size) {
    // The nothrow form returns null instead of throwing through zlib's C code, and zlib reports
    // that as Z_MEM_ERROR. Widening before the multiplication keeps the product from wrapping at
    // 32 bits.
    return ::operator new(static_cast<size_t>(items) * size, std::nothrow);
}

void zlibFree(voidpf, voidpf address) { ::operator delete(address); }

} // namespace

Result<std::string> gzipFastest(std::string_view data) {
    z_stream z{};
    z.zalloc = zlibAlloc;
    z.zfree = zlibFree;
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    int rc = deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return Error{std::string("gzip: ") + zError(rc)};
    // Sized for the worst case, so that the single deflate call below can finish the stream
    // without a loop.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // With Z_FINISH only Z_STREAM_END means that all output was written; even Z_OK would mean an
    // incomplete stream.
    if (rc != Z_STREAM_END) return Error{std::string("gzip: ") + zError(rc)};
    return out;
}

} // namespace dlrate
