// The coding options that jbg2 encode and jbg2 pdf share: generic or text
// mode with its thresholds, templates, cleaning and resolution.
#ifndef JBG2_CODING_OPTIONS_H
#define JBG2_CODING_OPTIONS_H

#include "Cli.h"
#include "HostSave.h"

#include <cstdio>
#include <string>
#include <vector>

class CodingOptionParser {
  public:
    enum class Result { Taken, NotMine, Bad };

    explicit CodingOptionParser(const char* command);
    // Looks at argv[*i]; when it is a coding option, takes it (and its value,
    // moving *i past it). Bad: the problem has been printed.
    Result Parse(const Argument& argument, int argc, char** argv, int* i);
    // Checks the options against each other and fills in the defaults of
    // the mode; false with the problem printed.
    bool Finish(HostSaveOptions* options);

  private:
    struct CountOption {
        const char* name;
        uint32_t* target;
        bool textOnly;
        bool given;
    };
    // An option with its value, and one without.
    Result TakeValueOption(const std::string& arg, const std::string& value, CountOption* count);
    void TakeFlag(const std::string& arg);

    const char* command_;
    HostSaveOptions options_;
    uint32_t noise_ = 0, diffMin_;
    CountOption counts_[8];
    std::vector<long long> at_, sdAt_;
    bool atGiven_ = false, sdAtGiven_ = false, text_ = false, lossless_ = false;
    bool refine_ = true;
    bool words_ = true;
    bool fallback_ = true;
    bool matchGiven_ = false;
    std::vector<std::string> textOnly_; // text-only options given
};

// The help lines of the coding options, with their defaults.
void PrintCodingOptionsHelp(FILE* out);

// The resolution an image is coded at: --dpi, else the image's own, an axis
// it lacks taken from the other, else 300. False with a message when the
// product of the two passes what the module's scaling holds.
bool CodingResolution(const HostSaveOptions& options, const HostImage& image, uint32_t* x,
                      uint32_t* y, std::string* error);

#endif
