#include "profile/symbols.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <elf.h>
#include <elfutils/libdwfl.h>
#include <error.h>
#include <link.h>
#include <map>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fatal.h"

// libdw gives up on a failed allocation of its own with error(EXIT_FAILURE, ENOMEM, "libdw"),
// which would print "dlrate: libdw: Cannot allocate memory" without the time stamp of a fatal
// line. This definition takes the place of glibc's for every library of the process: running out
// of memory is handled as a failed `new` would be, any other fatal error is a fatal stop with the
// same text, and a warning (status 0) is dropped, since only fatal lines go to standard error.
extern "C" void error(int status, int errnum, const char* format, ...) {
    if (status == 0) return;
    if (errnum == ENOMEM)
        if (std::new_handler handler = std::get_new_handler()) handler();
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    size_t used = n < 0                                  ? 0
                  : static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n)
                                                         : sizeof text - 1;
    if (errnum != 0) snprintf(text + used, sizeof text - used, ": %s", strerror(errnum));
    dlrate::fatalStop(text);
}

namespace dlrate {
namespace {

// libdw does not survive every failed allocation of its own: some end in SIGSEGV or a failed
// assertion. So libdw is called only while the address space has room for what the call may map
// and allocate; when it has not, the symbolizer fails as a `new` does. A call maps at most one
// whole file (the module's, or its separate debug file) and allocates the DWARF of one
// compilation unit, its line table or a symbol table: well under this much besides the file.
constexpr size_t libdwWorkBytes = size_t{8} << 20;

// Whether `bytes` more of address space can be mapped now (ulimit -v).
bool roomFor(size_t bytes) {
    void* probe =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    munmap(probe, bytes);
    return true;
}

size_t fileSize(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// The size of the debug file libdwfl finds by build ID, 0 when there is none.
size_t debugFileSize(const Symbolizer::Mapping& m) {
    if (m.buildID.size() < 3) return 0;
    return fileSize("/usr/lib/debug/.build-id/" + m.buildID.substr(0, 2) + "/" +
                    m.buildID.substr(2) + ".debug");
}

// Like a failed `new`: the new handler (the tool's fatal stop), or std::bad_alloc without one.
[[noreturn]] void outOfMemory() {
    if (std::new_handler handler = std::get_new_handler()) handler();
    throw std::bad_alloc();
}

void needRoom(size_t fileBytes) {
    if (!roomFor(fileBytes + libdwWorkBytes)) outOfMemory();
}

const Dwfl_Callbacks callbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    nullptr,
};

std::string hex(const unsigned char* bytes, int length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < length; i++) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// The GNU build ID among the notes of one PT_NOTE segment, as hex; empty when it has none.
std::string buildIDIn(const char* notes, size_t size, size_t align) {
    auto padded = [align](size_t n) { return (n + align - 1) & ~(align - 1); };
    const char* end = notes + size;
    for (const char* at = notes; at + sizeof(ElfW(Nhdr)) <= end;) {
        const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
        const char* name = at + sizeof(ElfW(Nhdr));
        const char* desc = name + padded(note->n_namesz);
        if (desc + note->n_descsz > end) break;
        if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && memcmp(name, "GNU", 4) == 0)
            return hex(reinterpret_cast<const unsigned char*>(desc),
                       static_cast<int>(note->n_descsz));
        at = desc + padded(note->n_descsz);
    }
    return "";
}

// The build IDs of the loaded files, read from their notes in memory rather than by mapping
// each file again: by the page where the file's first segment is loaded.
std::map<uint64_t, std::string> loadedBuildIDs() {
    std::map<uint64_t, std::string> ids;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) -> int {
            uint64_t first = UINT64_MAX;
            std::string id;
            for (int i = 0; i < info->dlpi_phnum; i++) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                uint64_t at = info->dlpi_addr + segment.p_vaddr;
                if (segment.p_type == PT_LOAD && at < first) first = at;
                if (segment.p_type != PT_NOTE || !id.empty()) continue;
                // The loader names where a file is loaded as a number.
                const char* notes =
                    reinterpret_cast<const char*>(at); // NOLINT(performance-no-int-to-ptr)
                id = buildIDIn(notes, segment.p_memsz, segment.p_align == 8 ? 8 : 4);
            }
            uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
            if (!id.empty() && first != UINT64_MAX)
                (*static_cast<std::map<uint64_t, std::string>*>(out))[first & ~(page - 1)] = id;
            return 0;
        },
        &ids);
    return ids;
}

} // namespace

std::string demangle(const char* name) {
    if (name == nullptr) return "";
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || readable == nullptr) return name;
    std::string out(readable);
    free(readable);
    return out;
}

Symbolizer::Symbolizer() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) executable_.assign(path, static_cast<size_t>(n));
    needRoom(0);
    dwfl_ = dwfl_begin(&callbacks);
    if (dwfl_ == nullptr) return;
    dwfl_report_begin(dwfl_);
    dwfl_linux_proc_report(dwfl_, getpid());
    dwfl_report_end(dwfl_, nullptr, nullptr);
    std::map<uint64_t, std::string> buildIDs = loadedBuildIDs();
    struct Listing {
        Symbolizer* self;
        const std::map<uint64_t, std::string>& buildIDs;
    } listing{this, buildIDs};
    // Only the list of loaded files: each is mapped by libdw when an address in it is first
    // looked up, so a profile pays for the files its stacks pass through.
    dwfl_getmodules(
        dwfl_,
        [](Dwfl_Module* module, void**, const char* name, Dwarf_Addr start, void* arg) -> int {
            auto* listing = static_cast<Listing*>(arg);
            Mapping m;
            Dwarf_Addr end = 0;
            dwfl_module_info(module, nullptr, nullptr, &end, nullptr, nullptr, nullptr, nullptr);
            m.start = start;
            m.limit = end;
            m.file = name != nullptr ? name : "";
            if (auto id = listing->buildIDs.find(start); id != listing->buildIDs.end())
                m.buildID = id->second;
            listing->self->mappings_.push_back(std::move(m));
            return DWARF_CB_OK;
        },
        &listing, 0);
}

Symbolizer::~Symbolizer() {
    if (dwfl_ != nullptr) dwfl_end(dwfl_);
}

const Symbolizer::Frame& Symbolizer::resolve(uint64_t address) const {
    auto it = resolved_.find(address);
    if (it == resolved_.end()) it = resolved_.emplace(address, lookUp(address)).first;
    return it->second;
}

Symbolizer::Frame Symbolizer::lookUp(uint64_t address) const {
    Frame frame;
    for (size_t i = 0; i < mappings_.size(); i++)
        if (address >= mappings_[i].start && address < mappings_[i].limit)
            frame.mapping = static_cast<int>(i);
    if (dwfl_ == nullptr) return frame;
    Dwfl_Module* module = dwfl_addrmodule(dwfl_, address);
    if (module == nullptr) return frame;
    // The first lookup in a file maps it, and its separate debug file when the symbol table is
    // there.
    if (frame.mapping < 0) {
        needRoom(0);
    } else {
        const Mapping& m = mappings_[static_cast<size_t>(frame.mapping)];
        needRoom(fileSize(m.file) + debugFileSize(m));
    }
    frame.function = demangle(dwfl_module_addrname(module, address));
    // Source lines only for the tool's own code: reading a shared library's separate debug
    // information (libc's is compressed) costs tens of milliseconds each, a price the profile
    // of a short run should not pay.
    if (frame.mapping < 0 || mappings_[static_cast<size_t>(frame.mapping)].file != executable_)
        return frame;
    needRoom(0);
    if (Dwfl_Line* line = dwfl_module_getsrc(module, address)) {
        int lineNo = 0;
        const char* file = dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr);
        if (file != nullptr) frame.file = file;
        frame.line = lineNo;
    }
    return frame;
}

} // namespace dlrate
