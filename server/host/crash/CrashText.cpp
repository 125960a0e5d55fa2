/*
 * Turns a crash record into the texts that people read: the fault reason, the registers and one
 * line per stack frame. A code address is first traced to its loaded module, then to a function
 * through the symbol table of the module's file, then to a source line by running addr2line; each
 * stage may fail and simply leaves its part out of the text. StackFrameText hands out its lines
 * one call at a time from the global g_walk, so only one walk can be under way.
 */
#include "host/crash/CrashText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <map>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host/crash/CrashDump.h"
#include "host/base/ProcessInfo.h"
#include "host/base/ServiceIo.h"

namespace {

// The texts are cut like the fixed buffer they once lived in.
constexpr size_t kTextLimit = 2047;

std::string Cut(std::string text)
{
    if (text.size() > kTextLimit)
        text.resize(kTextLimit);
    return text;
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One loaded module that holds an address.
struct TModule {
    std::string Path;      // a path that can be opened from any current folder
    uintptr_t Base = 0;    // where its first byte is mapped
    bool Relocated = true; // addresses in its file are relative to Base
};

// Gives the address in the form dladdr reports as dli_fbase, so that the two can be compared. A
// program linked at 0x400000 has load offset 0 and a first segment at 0x400000; a relocatable one
// usually has its whole address in the load offset and a first segment at 0.
uintptr_t MainProgramBase()
{
    uintptr_t base = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            // The first entry is the program itself.
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_LOAD) {
                    *static_cast<uintptr_t*>(data) = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
                    break;
                }
            // A non-zero return ends the iteration after the first module.
            return 1;
        },
        &base);
    return base;
}

// Fails for a null address and for one outside the loaded modules, such as a jump through a bad
// pointer; *module is then left unchanged.
bool FindModule(uintptr_t address, TModule* module)
{
    Dl_info info{};
    if (address == 0 || dladdr(reinterpret_cast<void*>(address), &info) == 0 || !info.dli_fname)
        return false;
    module->Base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    // The program's own name may be relative to a folder it has since left.
    module->Path = (module->Base == MainProgramBase() || !*info.dli_fname) ? ExecutablePath() : info.dli_fname;
    // The module's first mapped bytes are its ELF header, so the type is read from memory without
    // opening the file.
    const auto* header = static_cast<const Elf64_Ehdr*>(info.dli_fbase);
    // ET_EXEC marks a program linked to fixed addresses; its symbol table already holds the
    // run-time values.
    module->Relocated = header->e_type != ET_EXEC;
    return true;
}

// A module file mapped for reading its symbol table.
class TElfFile {
public:
    // A file that cannot be opened or mapped leaves data_ null, and FindFunction then finds
    // nothing. The mapping stays valid after the descriptor is closed.
    explicit TElfFile(const std::string& path)
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st {};
        // The file must be larger than an ELF header, since FindFunction reads that header before
        // anything else.
        if (::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(sizeof(Elf64_Ehdr))) {
            void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                data_ = static_cast<const unsigned char*>(p);
                size_ = static_cast<size_t>(st.st_size);
            }
        }
        ::close(fd);
    }
    ~TElfFile()
    {
        if (data_)
            ::munmap(const_cast<unsigned char*>(data_), size_);
    }

    // The function symbol holding a file address, and the distance into it.
    bool FindFunction(uintptr_t fileAddress, std::string* name, uintptr_t* offset) const
    {
        if (!data_ || std::memcmp(data_, ELFMAG, SELFMAG) != 0 || data_[EI_CLASS] != ELFCLASS64)
            return false;
        const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(data_);
        // The section table must exist and end inside the file before its entries are read.
        if (eh->e_shoff == 0 || eh->e_shoff + eh->e_shnum * sizeof(Elf64_Shdr) > size_)
            return false;
        const auto* sections = reinterpret_cast<const Elf64_Shdr*>(data_ + eh->e_shoff);
        // The full table when the file keeps it, else the dynamic one.
        for (Elf64_Word type : {SHT_SYMTAB, SHT_DYNSYM})
            for (int i = 0; i < eh->e_shnum; ++i)
                if (sections[i].sh_type == type && sections[i].sh_link < eh->e_shnum &&
                    Search(sections[i], sections[sections[i].sh_link], fileAddress, name, offset))
                    return true;
        return false;
    }

private:
    // Scans in table order and takes the first function whose range holds the address. With a
    // symbol at 0x1200 of size 0x80, address 0x1234 matches with offset 0x34, while 0x1280 is
    // already outside.
    bool Search(const Elf64_Shdr& table, const Elf64_Shdr& strings, uintptr_t address, std::string* name,
                uintptr_t* offset) const
    {
        // Both tables must lie within the file, and the entry size must match the structure that
        // the loop below steps by.
        if (table.sh_offset + table.sh_size > size_ || strings.sh_offset + strings.sh_size > size_ ||
            table.sh_entsize != sizeof(Elf64_Sym))
            return false;
        const auto* syms = reinterpret_cast<const Elf64_Sym*>(data_ + table.sh_offset);
        size_t count = table.sh_size / sizeof(Elf64_Sym);
        for (size_t i = 0; i < count; ++i) {
            const Elf64_Sym& s = syms[i];
            int type = ELF64_ST_TYPE(s.st_info);
            // A symbol of size 0 covers no address, and an undefined one is an import whose code
            // lives in another module.
            if ((type != STT_FUNC && type != STT_GNU_IFUNC) || s.st_size == 0 || s.st_shndx == SHN_UNDEF)
                continue;
            if (address < s.st_value || address >= s.st_value + s.st_size || s.st_name >= strings.sh_size)
                continue;
            const char* text = reinterpret_cast<const char*>(data_ + strings.sh_offset + s.st_name);
            *name = std::string(text, strnlen(text, strings.sh_size - s.st_name));
            *offset = address - s.st_value;
            return true;
        }
        return false;
    }

    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

// "ns::Foo(int) const" -> "ns::Foo": the name the frame lines show with "()".
std::string FunctionName(const std::string& symbol)
{
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter. A plain C
    // name such as "main" is not a mangled one and is returned as it is.
    std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                 std::free);
    if (status != 0 || !plain)
        return symbol;
    std::string name = plain.get();
    int parens = 0, angles = 0;
    size_t cut = std::string::npos;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        // Each outermost "(" replaces the one before, so the last wins. In "(anonymous
        // namespace)::Foo(int)" the first sits at 0 and the second starts the parameters, giving
        // "(anonymous namespace)::Foo"; "A::operator()(int)" likewise keeps its "operator()".
        if (c == '(' && parens == 0 && angles == 0)
            cut = i;
        if (c == '(')
            ++parens;
        else if (c == ')')
            --parens;
        else if (c == '<')
            ++angles;
        else if (c == '>')
            --angles;
    }
    if (cut != std::string::npos && cut > 0 && name.back() != '>')
        name.resize(cut);
    return name;
}

// Runs a program and returns what it printed (used for addr2line only).
std::string ReadProgramOutput(const std::vector<std::string>& args)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::string();
    // Built before the fork so that the child allocates nothing: another thread may have held the
    // allocator's lock at that moment. The pointers refer to args, which must outlive them.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        UnblockAllSignals();
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 2);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (devnull >= 0)
        ::close(devnull);
    // The pipe reports its end only when every write end is closed, which is why the parent gave
    // up its own copy first. Reading precedes waitpid because a child facing a full pipe would
    // never exit.
    std::string text = ReadWholeFd(out[0]);
    ::close(out[0]);
    // After a failed fork there is no child to collect, and the text is empty.
    if (child > 0)
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    return text;
}

// What is known about one code address.
struct TCodePlace {
    bool InModule = false;
    std::string Module;
    std::string Function;
    uintptr_t Offset = 0;
    std::string File;
    int Line = 0;
};

// Looks up the places of many addresses at once: one addr2line run per module.
std::vector<TCodePlace> LookUpPlaces(const std::vector<uintptr_t>& addresses)
{
    // One entry for each address in the same order, so callers can index by frame; an address that
    // cannot be placed keeps the default values.
    std::vector<TCodePlace> places(addresses.size());
    // Each file address travels with its index in places, because grouping by module breaks up the
    // original order.
    std::map<std::string, std::vector<std::pair<size_t, uintptr_t>>> byModule;
    std::map<std::string, std::unique_ptr<TElfFile>> files;
    for (size_t i = 0; i < addresses.size(); ++i) {
        TModule module;
        if (!FindModule(addresses[i], &module))
            continue;
        TCodePlace& place = places[i];
        place.InModule = true;
        place.Module = BaseName(module.Path);
        // With Base 0x7f0000000000, address 0x7f0000001234 becomes 0x1234; in a program with fixed
        // addresses, 0x401234 stays as it is.
        uintptr_t fileAddress = module.Relocated ? addresses[i] - module.Base : addresses[i];
        // Each module is mapped once however many frames fall into it, and released when this
        // function returns.
        auto& file = files[module.Path];
        if (!file)
            file = std::make_unique<TElfFile>(module.Path);
        std::string symbol;
        if (file->FindFunction(fileAddress, &symbol, &place.Offset))
            place.Function = FunctionName(symbol);
        byModule[module.Path].push_back({i, fileAddress});
    }
    for (const auto& [path, list] : byModule) {
        std::vector<std::string> args{"addr2line", "-e", path};
        for (const auto& entry : list) {
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(entry.second));
            args.push_back(hex);
        }
        std::string output = ReadProgramOutput(args);
        size_t pos = 0;
        for (const auto& entry : list) {
            // addr2line prints one line per address in the order given, which is what pairs the
            // output with the list.
            size_t end = output.find('\n', pos);
            // If addr2line is missing or stops early, the remaining addresses keep their module
            // and function but get no source line.
            if (end == std::string::npos)
                break;
            std::string line = output.substr(pos, end - pos);
            // Advanced before the checks that may skip a line, or the following addresses would
            // get their neighbours' lines.
            pos = end + 1;
            // "main.cpp:42 (discriminator 3)" is cut to "main.cpp:42", so that the number follows
            // the last colon.
            size_t extra = line.find(" (discriminator");
            if (extra != std::string::npos)
                line.resize(extra);
            size_t colon = line.rfind(':');
            if (colon == std::string::npos || line.compare(0, 2, "??") == 0)
                continue;
            // A known file with an unknown line, "main.cpp:?", converts to 0 and is dropped by the
            // next check.
            int number = std::atoi(line.c_str() + colon + 1);
            if (number <= 0)
                continue;
            places[entry.first].File = line.substr(0, colon);
            places[entry.first].Line = number;
        }
    }
    return places;
}

// ", name()+0012 byte(s), file, line 0042" as far as it is known.
std::string PlaceText(const TCodePlace& place)
{
    std::string text;
    char part[512];
    if (!place.Function.empty()) {
        // Cut to 400 characters so that the offset after it still fits into part.
        std::string name = place.Function.substr(0, 400);
        // The offset is decimal with at least four digits: 0x12 bytes into Foo reads " Foo()+0018
        // byte(s)". At the very start of a function the name stands alone.
        if (place.Offset)
            std::snprintf(part, sizeof part, " %s()+%04llu byte(s)", name.c_str(),
                          static_cast<unsigned long long>(place.Offset));
        else
            std::snprintf(part, sizeof part, " %s ", name.c_str());
        text += ",";
        text += part;
    }
    if (!place.File.empty()) {
        std::snprintf(part, sizeof part, " %s, line %04d", place.File.substr(0, 400).c_str(), place.Line);
        text += ",";
        text += part;
    }
    return text;
}

unsigned CodeSegment(const TCrashInfo& crash)
{
    // The kernel packs the segment registers into one value of 16-bit fields, with CS lowest, then
    // GS and FS.
    return static_cast<unsigned>(crash.Context.gregs[REG_CSGSFS] & 0xffff);
}

std::string AddressText(unsigned cs, uintptr_t address)
{
    char text[64];
    // Segment 0x33 and address 0x401234 give "0033:0000000000401234".
    std::snprintf(text, sizeof text, "%04X:%016llX", cs, static_cast<unsigned long long>(address));
    return text;
}

// The walk of StackFrameText: the frames' texts, built on the first call.
struct TWalk {
    // Compared by address only, to see whether the walk belongs to the crash asked for; the texts
    // are copies and do not depend on it.
    const TCrashInfo* Crash = nullptr;
    std::vector<std::string> Texts;
    size_t Next = 0;
};
TWalk g_walk;

void BuildWalk(const TCrashInfo& crash)
{
    g_walk = TWalk{};
    g_walk.Crash = &crash;
    // Return addresses point after the call; the call itself is one byte earlier.
    std::vector<uintptr_t> lookUp;
    // Frame 0 is the faulting instruction itself and is looked up unchanged. If a call is the last
    // instruction of a function, its return address may already belong to the next function, and
    // one byte less still falls in the caller.
    for (size_t i = 0; i < crash.Frames.size(); ++i)
        lookUp.push_back(i == 0 ? crash.Frames[i] : crash.Frames[i] - 1);
    std::vector<TCodePlace> places = LookUpPlaces(lookUp);
    for (size_t i = 0; i < places.size(); ++i) {
        // The first frame outside a known module ends the walk. When that is frame 0, there are no
        // lines at all.
        if (!places[i].InModule)
            break;
        // The address shown is the recorded one, while function, offset and line come from the
        // adjusted one.
        g_walk.Texts.push_back(Cut(AddressText(CodeSegment(crash), crash.Frames[i]) + " " + places[i].Module +
                                   PlaceText(places[i])));
    }
}

} // namespace

std::string ModuleBaseName(uintptr_t address)
{
    TModule module;
    return FindModule(address, &module) ? BaseName(module.Path) : std::string();
}

// Maps signal and si_code to a name. The signal handler compares the result with
// "EXCEPTION_STACK_OVERFLOW" to print its banner, so that spelling must stay the same in both
// places.
std::string ExceptionName(const TCrashInfo& crash)
{
    switch (crash.Signal) {
    case SIGSEGV: {
        // A fault close below the stack pointer is the stack running out.
        uintptr_t sp = crash.StackPointer, addr = crash.FaultAddress;
        // The window is 1 MiB: with the stack pointer at 0x7ffc00001000, a touch at 0x7ffc00000ff8
        // lies 8 bytes below and counts as overflow, while one 2 MiB below is an access violation.
        if (addr != 0 && addr < sp + 4096 && sp - addr < (1u << 20))
            return "EXCEPTION_STACK_OVERFLOW";
        return "EXCEPTION_ACCESS_VIOLATION";
    }
    case SIGBUS: return crash.Code == BUS_ADRALN ? "EXCEPTION_DATATYPE_MISALIGNMENT" : "EXCEPTION_IN_PAGE_ERROR";
    case SIGFPE:
        switch (crash.Code) {
        case FPE_INTDIV: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case FPE_INTOVF: return "EXCEPTION_INT_OVERFLOW";
        case FPE_FLTDIV: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
        case FPE_FLTOVF: return "EXCEPTION_FLT_OVERFLOW";
        case FPE_FLTUND: return "EXCEPTION_FLT_UNDERFLOW";
        case FPE_FLTRES: return "EXCEPTION_FLT_INEXACT_RESULT";
        case FPE_FLTSUB: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
        // Also reached when SIGFPE was sent by a process and the code names no arithmetic fault.
        default: return "EXCEPTION_FLT_INVALID_OPERATION";
        }
    case SIGILL:
        return (crash.Code == ILL_PRVOPC || crash.Code == ILL_PRVREG) ? "EXCEPTION_PRIV_INSTRUCTION"
                                                                      : "EXCEPTION_ILLEGAL_INSTRUCTION";
    case SIGABRT:
        // The type is set when an uncaught exception led to the abort; a plain abort() falls
        // through to the system's own text for the signal.
        if (!crash.ExceptionType.empty())
            return crash.ExceptionType;
        break;
    default: break;
    }
    const char* text = strsignal(crash.Signal);
    return text ? text : "Unknown signal " + std::to_string(crash.Signal);
}

std::optional<std::string> FaultReasonText(const TCrashInfo* crash)
{
    if (!crash)
        return std::nullopt;
    std::string module = ModuleBaseName(crash->InstructionPointer);
    std::string text = BaseName(ExecutablePath()) + " caused an " + ExceptionName(*crash) + " in module " +
                       (module.empty() ? "<UNKNOWN>" : module) + " at " +
                       AddressText(CodeSegment(*crash), crash->InstructionPointer);
    // Looked up without the one-byte step back, as this is the faulting instruction and not a
    // return address. One address in means one place out, so places[0] exists even when nothing
    // was found.
    std::vector<TCodePlace> places = LookUpPlaces({crash->InstructionPointer});
    text += PlaceText(places[0]);
    return Cut(text);
}

std::optional<std::string> RegisterText(const TCrashInfo* crash)
{
    if (!crash)
        return std::nullopt;
    const greg_t* r = crash->Context.gregs;
    // The format expects unsigned long long, while greg_t is signed.
    auto q = [](greg_t v) { return static_cast<unsigned long long>(v); };
    char text[1024];
    std::snprintf(text, sizeof text,
                  "RAX=%016llX  RBX=%016llX  RCX=%016llX  RDX=%016llX\n"
                  "RSI=%016llX  RDI=%016llX  RBP=%016llX  RSP=%016llX\n"
                  "R8=%016llX  R9=%016llX  R10=%016llX  R11=%016llX\n"
                  "R12=%016llX  R13=%016llX  R14=%016llX  R15=%016llX\n"
                  "RIP=%016llX  FLG=%08llX\n"
                  "CS=%04llX   GS=%04llX  FS=%04llX",
                  q(r[REG_RAX]), q(r[REG_RBX]), q(r[REG_RCX]), q(r[REG_RDX]), q(r[REG_RSI]), q(r[REG_RDI]),
                  q(r[REG_RBP]), q(r[REG_RSP]), q(r[REG_R8]), q(r[REG_R9]), q(r[REG_R10]), q(r[REG_R11]), q(r[REG_R12]),
                  q(r[REG_R13]), q(r[REG_R14]), q(r[REG_R15]), q(r[REG_RIP]), q(r[REG_EFL]), q(r[REG_CSGSFS]) & 0xffff,
                  (q(r[REG_CSGSFS]) >> 16) & 0xffff, (q(r[REG_CSGSFS]) >> 32) & 0xffff);
    return std::string(text);
}

// Pass first as true to start and false to continue, until nullopt marks the end. Further calls
// with false then keep returning nullopt.
std::optional<std::string> StackFrameText(const TCrashInfo* crash, bool first)
{
    if (!crash)
        return std::nullopt;
    // A different record restarts the walk even without first. The same record with changed
    // contents is not noticed, so it needs first set to true.
    if (first || g_walk.Crash != crash)
        BuildWalk(*crash);
    if (g_walk.Next >= g_walk.Texts.size())
        return std::nullopt;
    return g_walk.Texts[g_walk.Next++];
}
