// Inputs that can be read only once (standard input as "-", a FIFO, a
// pipe, a device) and the identities of all inputs, for refusing an output
// that would overwrite one of them.
//
// The readers open an input by name and some read it more than once (the
// module's operations, the format sniffing before the reader, the document
// encoder's passes), so such an input is read once at the start into a
// memory file that each of them opens again by name.
#ifndef JBG2_INPUT_STREAMS_H
#define JBG2_INPUT_STREAMS_H

#include <cstdint>
#include <string>
#include <vector>

// Reads the inputs that cannot be read twice into memory (at most maxBytes
// each; 0: no limit) and notes the identity of every input. Call once,
// before any worker starts. Returns 0 to go on, else the exit status after
// the problem was printed.
int PrepareInputs(const std::vector<std::string>& inputs, uint64_t maxBytes);
// The name to open an input by: the memory file it was read into, or the
// input itself.
std::string InputPath(const std::string& input);
// `message` with the memory file's name at its start given as the input's.
std::string InInputTerms(const std::string& input, std::string message);
// The input that `output` is the same file as (same device and inode,
// links followed; "-" is standard output), or "" when it is none of them.
std::string InputSameAs(const std::string& output);

#endif
