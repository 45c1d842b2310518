/*
 * Turns the coding options of the command line into one HostSaveOptions. Parse takes one argument
 * at a time, checks only what that argument can show by itself, and stores it in the parser's
 * members. Whatever depends on several options (the mode, the templates, limits in pairs, defaults
 * that differ by mode) waits for Finish, which has to run after the last argument because options
 * may come in any order. CodingResolution is for later, once an image is at hand: it settles the
 * resolution to code that image at. The constants below supply both the defaults and the numbers
 * that the help text prints.
 */
#include "CodingOptions.h"

#include "jbg2/FilterResults.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Text-mode defaults, chosen for 300-dpi scans and rendered pages (the
// README gives the measurements behind them). Sizes are at the reference
// resolution; the module doubles the difference and noise sizes, so these
// drop difference blobs of 1-3 pixels and specks of 1-2 pixels at 300 dpi.
constexpr uint32_t kTextMatch = 10;
// Refined, an occurrence may differ more and still join a class: what it
// keeps beyond the drops is coded exactly, as a refinement of the class's
// majority bitmap (on a page or over a document's pages).
constexpr uint32_t kRefinedLossyTextMatch = 18;
// Stands in for the lossy value when no pixel may be dropped; Finish picks between the two, and
// only if --match was not given.
constexpr uint32_t kRefinedLosslessTextMatch = 12;
constexpr uint32_t kTextDiffMin = 2;
// Used in text mode when --noise is absent. Generic mode takes the parser's own noise_ instead, so
// this value never erases anything there.
constexpr uint32_t kTextNoise = 1;
constexpr uint32_t kTextMinPixels = 3, kTextMaxPixels = 90000;
constexpr uint32_t kTextMinWidth = 1, kTextMaxWidth = 300;
constexpr uint32_t kTextMinHeight = 1, kTextMaxHeight = 300;

// The fallback CodingResolution passes on for an image; the help text spells out 300 by hand and
// has to change along with it.
constexpr uint32_t kDefaultResolution = 300;

// Parses a comma-separated list of integers in [low, high].
bool ParseList(const std::string& text, long long low, long long high,
               std::vector<long long>* values) {
    values->clear();
    const char* p = text.c_str();
    while (true) {
        // strtoll sets errno on overflow but never clears it, so an old error would otherwise make
        // a good number fail.
        errno = 0;
        char* end = nullptr;
        long long value = strtoll(p, &end, 10);
        // end == p means no digits were found, which refuses an empty text, "1,,2" and a trailing
        // comma as in "1,". On failure values may still hold the numbers read before the bad one,
        // so callers must go by the result.
        if (end == p || errno != 0 || value < low || value > high) return false;
        values->push_back(value);
        if (*end == '\0') return true;
        if (*end != ',') return false;
        p = end + 1;
    }
}

// One or two positive resolutions: "X" means X,X.
bool ParseResolution(const std::string& text, uint32_t* x, uint32_t* y) {
    std::vector<long long> values;
    // The bounds keep both casts below from cutting anything off, and zero is refused, which
    // leaves 0 free to mean "not given" in CodingResolution. With one number front and back are
    // the same element, so "300" yields 300,300 and "300,600" yields 300 and 600. On failure x and
    // y stay as they were.
    if (!ParseList(text, 1, 0xFFFFFFFFLL, &values) || values.size() > 2) return false;
    *x = (uint32_t)values[0];
    *y = (uint32_t)values.back();
    return true;
}

// The module scales sizes by the ratio of the resolution products, which it
// forms in 32 bits: the bitmap's must fit a signed, the reference's an
// unsigned value, or the scaled sizes come out wrapped.
constexpr uint64_t kImageProductLimit = 0x7FFFFFFF;
// For equal resolutions the bitmap may go up to 46340,46340 (product 2147395600; 46341 passes the
// limit), the reference up to 65535,65535 (65536 squared is one too many).
constexpr uint64_t kReferenceProductLimit = 0xFFFFFFFF;

std::string ProductMessage(const std::string& what, uint32_t x, uint32_t y, uint64_t limit) {
    return what + " " + std::to_string(x) + "," + std::to_string(y) +
           ": the product of the two resolutions must not pass " + std::to_string(limit);
}

// Checks AT pixels given on the command line against the template and puts
// them into at; prints the problem and returns false when they do not fit.
bool ApplyAt(const char* option, uint8_t gbTemplate, const std::vector<long long>& given,
             int8_t at[8]) {
    // Template 0 has four adaptive pixels, so --at needs 8 numbers there; templates 1 to 3 have
    // one and need 2.
    size_t pairs = gbTemplate == 0 ? 4 : 1;
    if (given.size() != 2 * pairs) {
        PrintError(std::string(option) + ": template " + std::to_string(gbTemplate) + " takes " +
                   std::to_string(pairs) + (pairs == 1 ? " AT pixel" : " AT pixels") + " (" +
                   std::to_string(2 * pairs) + " numbers), not " + std::to_string(given.size()));
        return false;
    }
    for (size_t k = 0; k < pairs; ++k) {
        long long x = given[2 * k], y = given[2 * k + 1];
        // Pixels are coded row by row from the left, so a usable neighbour lies in a row above or
        // to the left in the same row: 3,-1 and -1,0 pass, while 0,0 and 1,0 are refused.
        if (y > 0 || (y == 0 && x >= 0)) {
            PrintError("AT pixel " + std::to_string(x) + "," + std::to_string(y) +
                       " is not coded before the pixel it predicts (it needs Y < 0, or "
                       "Y = 0 and X < 0)");
            return false;
        }
        // The casts lose nothing because the list was parsed with the limits -128 and 127. If a
        // later pair is refused, the earlier ones are already in at, which does no harm as Finish
        // then fails before it fills its output.
        at[2 * k] = (int8_t)x;
        at[2 * k + 1] = (int8_t)y;
    }
    return true;
}

} // namespace

// Each entry of counts_ is the option's name, where its number goes, whether it belongs to text
// mode only, and whether it was given. The targets point into this very object, so it must stay in
// place while it parses. --noise has to remain the first entry: Finish looks it up as counts_[0].
CodingOptionParser::CodingOptionParser(const char* command)
    : command_(command),
      diffMin_(kTextDiffMin), counts_{
                                  {"--noise", &noise_, false, false},
                                  {"--diff-min", &diffMin_, true, false},
                                  {"--min-pixels", &options_.minPixels, true, false},
                                  {"--max-pixels", &options_.maxPixels, true, false},
                                  {"--min-width", &options_.minWidth, true, false},
                                  {"--max-width", &options_.maxWidth, true, false},
                                  {"--min-height", &options_.minHeight, true, false},
                                  {"--max-height", &options_.maxHeight, true, false},
                              } {
    // Each generic region gets the AT pixels and typical prediction that
    // code it smallest, unless the command line gives them.
    options_.flagWord |= JBG2_SAVE_CHOOSE_AT;
    // Remains in force for text mode with --no-refine and some loss; for the other text cases
    // Finish replaces it unless --match was given.
    options_.matchPercent = kTextMatch;
    options_.minPixels = kTextMinPixels;
    options_.maxPixels = kTextMaxPixels;
    options_.minWidth = kTextMinWidth;
    options_.maxWidth = kTextMaxWidth;
    options_.minHeight = kTextMinHeight;
    options_.maxHeight = kTextMaxHeight;
}

// Sorts the argument into value option, flag or neither before anything is consumed, so NotMine
// leaves i untouched and the caller can try the argument elsewhere. A new option needs its name in
// one of the two lists here as well as a branch in TakeValueOption or TakeFlag; without the first
// it is never recognised, without the second it is accepted and does nothing.
CodingOptionParser::Result CodingOptionParser::Parse(const Argument& argument, int argc,
                                                     char** argv, int* i) {
    const std::string& arg = argument.name;
    CountOption* count = nullptr;
    for (CountOption& c : counts_) {
        if (arg == c.name) count = &c;
    }
    bool takesValue = count != nullptr || arg == "--template" || arg == "--at" || arg == "--dpi" ||
                      arg == "--ref-dpi" || arg == "--match" || arg == "--sd-template" ||
                      arg == "--sd-at";
    bool flag = arg == "--text" || arg == "--lossless" || arg == "--singletons" ||
                arg == "--refine" || arg == "--no-refine" || arg == "--words" ||
                arg == "--no-words" || arg == "--no-fallback" || arg == "--tpgdon" ||
                arg == "--no-tpgdon" || arg == "--no-marker";
    if (!takesValue && !flag) return Result::NotMine;
    // A flag with a value attached is refused rather than having the value silently ignored.
    if (flag && argument.hasValue) {
        PrintError("option " + arg + " takes no value (see 'jbg2 " + command_ + " --help')");
        return Result::Bad;
    }
    if (flag) {
        TakeFlag(arg);
        return Result::Taken;
    }
    std::string value;
    if (!TakeValue(argument, argc, argv, i, command_, &value)) return Result::Bad;
    return TakeValueOption(arg, value, count);
}

// Stores one value already separated from its option; count is the matching entry of counts_, or
// null for the options compared by name. When an option is repeated, the last value holds.
CodingOptionParser::Result CodingOptionParser::TakeValueOption(const std::string& arg,
                                                               const std::string& value,
                                                               CountOption* count) {
    std::vector<long long> numbers;
    if (count != nullptr) {
        if (!ParseList(value, 0, 0xFFFFFFFFLL, &numbers) || numbers.size() != 1) {
            PrintError(arg + " takes a pixel count, not '" + value + "'");
            return Result::Bad;
        }
        *count->target = (uint32_t)numbers[0];
        // Lets Finish tell an explicit --noise 0 from no --noise at all, which mean different
        // things in text mode.
        count->given = true;
        // Only noted, not refused, since --text may still follow; Finish reports the first name in
        // the list if it never does.
        if (count->textOnly) textOnly_.push_back(arg);
    } else if (arg == "--template" || arg == "--sd-template") {
        if (!ParseList(value, 0, 3, &numbers) || numbers.size() != 1) {
            PrintError(arg + " takes 0, 1, 2 or 3, not '" + value + "'");
            return Result::Bad;
        }
        // --template is not noted as text-only because generic regions occur in both modes;
        // --sd-template concerns symbol bitmaps, which only text mode has.
        if (arg == "--template") {
            options_.gbTemplate = (uint8_t)numbers[0];
        } else {
            options_.sdTemplate = (uint8_t)numbers[0];
            textOnly_.push_back(arg);
        }
    } else if (arg == "--at" || arg == "--sd-at") {
        bool dictionary = arg == "--sd-at";
        if (!dictionary && value == "auto") {
            // The module chooses each region's AT pixels and typical
            // prediction; a later --at X,Y... takes them back.
            options_.flagWord |= JBG2_SAVE_CHOOSE_AT;
            // The numbers of an earlier --at stay in at_, but Finish ignores them while this is
            // false.
            atGiven_ = false;
            return Result::Taken;
        }
        // Pixels given by hand and the module's own choice exclude each other, so the last of --at
        // X,Y and --at auto decides.
        if (!dictionary) options_.flagWord &= ~(uint32_t)JBG2_SAVE_CHOOSE_AT;
        std::vector<long long>& at = dictionary ? sdAt_ : at_;
        // Only whole pairs are checked here. How many the template takes is left to ApplyAt,
        // because --template may come after --at. ParseList empties the list first, so a second
        // --at replaces the first instead of adding to it.
        if (!ParseList(value, -128, 127, &at) || at.size() % 2 != 0) {
            PrintError(arg + " takes pairs X,Y of numbers in -128..127, not '" + value + "'");
            return Result::Bad;
        }
        (dictionary ? sdAtGiven_ : atGiven_) = true;
        if (dictionary) textOnly_.push_back(arg);
    } else if (arg == "--match") {
        if (!ParseList(value, 0, 100, &numbers) || numbers.size() != 1) {
            PrintError("--match takes a percentage 0-100, not '" + value + "'");
            return Result::Bad;
        }
        options_.matchPercent = (uint32_t)numbers[0];
        // Keeps Finish from replacing the percentage, even when it equals a default.
        matchGiven_ = true;
        textOnly_.push_back(arg);
    } else if (arg == "--dpi" || arg == "--ref-dpi") {
        bool reference = arg == "--ref-dpi";
        uint32_t* x = reference ? &options_.referenceX : &options_.xResolution;
        uint32_t* y = reference ? &options_.referenceY : &options_.yResolution;
        if (!ParseResolution(value, x, y)) {
            PrintError(arg + " takes X or X,Y (positive numbers), not '" + value + "'");
            return Result::Bad;
        }
        uint64_t limit = reference ? kReferenceProductLimit : kImageProductLimit;
        // Widened before multiplying: in 32 bits the product could wrap and slip under the limit.
        if ((uint64_t)*x * *y > limit) {
            PrintError(ProductMessage(arg, *x, *y, limit));
            return Result::Bad;
        }
    }
    return Result::Taken;
}

// Flags that come in pairs assign their member either way, so the last one given wins. --text,
// --lossless, --singletons, --no-fallback and --no-marker have no opposite and stay in effect once
// seen.
void CodingOptionParser::TakeFlag(const std::string& arg) {
    if (arg == "--text") {
        text_ = true;
    } else if (arg == "--lossless") {
        lossless_ = true;
    } else if (arg == "--singletons") {
        options_.extractionFlags = EXTRACT_RETAIN_SINGLETONS;
        textOnly_.push_back(arg);
    } else if (arg == "--refine" || arg == "--no-refine") {
        refine_ = arg == "--refine";
        textOnly_.push_back(arg);
    } else if (arg == "--words" || arg == "--no-words") {
        words_ = arg == "--words";
        textOnly_.push_back(arg);
    } else if (arg == "--no-fallback") {
        fallback_ = false;
        textOnly_.push_back(arg);
    } else if (arg == "--tpgdon" || arg == "--no-tpgdon") {
        options_.tpgdon = arg == "--tpgdon";
        // Fixing typical prediction by hand ends the automatic choice, but atGiven_ is left alone:
        // pixels from --at still apply, and without them Finish uses the standard ones. A later
        // --at auto sets the bit again.
        options_.flagWord &= ~(uint32_t)JBG2_SAVE_CHOOSE_AT;
    } else if (arg == "--no-marker") {
        options_.flagWord |= SAVE_NO_END_MARKER;
    }
}

// Checks the options against each other, then derives the values that depend on the mode. It
// returns false with the problem printed, and out is written only after every check has passed.
bool CodingOptionParser::Finish(HostSaveOptions* out) {
    if (!text_ && !textOnly_.empty()) {
        PrintError(textOnly_[0] + " applies to text mode only (add --text)");
        return false;
    }
    // Each limit is compared with its partner's final value, given or default, so --min-width 400
    // alone is refused against the default maximum of 300. In generic mode these are all defaults,
    // since the options that change them were refused above.
    const struct {
        const char* what;
        uint32_t low, high;
    } ranges[] = {{"pixels", options_.minPixels, options_.maxPixels},
                  {"width", options_.minWidth, options_.maxWidth},
                  {"height", options_.minHeight, options_.maxHeight}};
    for (const auto& range : ranges) {
        // Equal limits are fine: they admit exactly one size.
        if (range.low <= range.high) continue;
        PrintError(std::string("--min-") + range.what + " " + std::to_string(range.low) +
                   " is above --max-" + range.what + " " + std::to_string(range.high) +
                   ": no object would be a symbol");
        return false;
    }
    // The defaults depend on the final template and must go in before ApplyAt, or they would
    // overwrite the pixels from the command line.
    HostDefaultAt(options_.gbTemplate, options_.at);
    if (atGiven_ && !ApplyAt("--at", options_.gbTemplate, at_, options_.at)) return false;
    HostDefaultAt(options_.sdTemplate, options_.sdAt);
    if (sdAtGiven_ && !ApplyAt("--sd-at", options_.sdTemplate, sdAt_, options_.sdAt)) return false;

    *out = options_;
    if (text_) {
        out->flagWord |= SAVE_TEXT_MODE;
        if (refine_) out->flagWord |= JBG2_SAVE_REFINE;
        if (words_) out->flagWord |= JBG2_SAVE_WORDS;
        if (fallback_) out->flagWord |= JBG2_SAVE_SMALLEST;
        // The text default applies only when --noise is absent, so an explicit --noise 0 really
        // turns the cleaning off.
        out->noiseSize = counts_[0].given ? noise_ : kTextNoise;
        out->diffMinPixels = diffMin_;
    } else {
        out->noiseSize = noise_;
        // There are no symbols to differ from in generic mode, and diffMin_ starts at the text
        // default, so it must not be carried over.
        out->diffMinPixels = 0;
    }
    // Worked out from the settled sizes, so --noise 0 --diff-min 0 counts as lossless here even
    // without --lossless.
    bool keepsEveryPixel = lossless_ || (out->noiseSize == 0 && out->diffMinPixels == 0);
    // Without --match, --text gives 18 percent, --text --lossless 12, --text --no-refine 10 and
    // --text --lossless --no-refine 0, the last set further down.
    if (text_ && refine_ && !matchGiven_)
        out->matchPercent = keepsEveryPixel ? kRefinedLosslessTextMatch : kRefinedLossyTextMatch;
    // Comes after the sizes are set so that it overrides them: --noise 5 --lossless ends with
    // noise 0, in whichever order the two were given.
    if (lossless_) {
        out->noiseSize = out->diffMinPixels = 0;
        // Without loss every difference from a symbol is coded again in the
        // generic region, which costs more than a symbol of its own.
        // Refined, a difference costs less than a symbol of its own.
        if (!matchGiven_ && !refine_) out->matchPercent = 0;
    }
    return true;
}

// Picks the resolution for one image: --dpi first, then what ResolutionOrDefault finds. False
// means the product is too large; x and y are filled in even then, and error may be null if the
// caller wants no message.
bool CodingResolution(const HostSaveOptions& options, const HostImage& image, uint32_t* x,
                      uint32_t* y, std::string* error) {
    if (options.xResolution != 0) {
        *x = options.xResolution;
        *y = options.yResolution;
        return true; // checked when the option was read
    }
    ResolutionOrDefault(image, kDefaultResolution, x, y);
    // An image's resolution has not passed the check that --dpi had, so it is made here, with the
    // same limit.
    if ((uint64_t)*x * *y <= kImageProductLimit) return true;
    if (error) {
        *error = ProductMessage("resolution", *x, *y, kImageProductLimit) +
                 " (give the resolution with --dpi)";
    }
    return false;
}

// The constants at the end fill the %u places strictly in order: noise, the three match values,
// the difference size, then the three pairs of symbol limits. Moving an option that shows a
// default means moving its argument too, and a literal percent sign in the text has to be written
// twice.
void PrintCodingOptionsHelp(FILE* out) {
    fprintf(out,
            "Coding:\n"
            "  --template N        generic template 0-3 (default 0)\n"
            "  --at X,Y[,X,Y...]   adaptive template pixels: 4 pairs for template 0, 1 pair\n"
            "                      for templates 1-3; each must point at a pixel coded\n"
            "                      before (Y < 0, or Y = 0 and X < 0); X, Y in -128..127\n"
            "                      (in place of --at auto)\n"
            "  --at auto           choose the AT pixels and typical prediction of each\n"
            "                      generic region by the bytes they give: the standard\n"
            "                      pixels or one moved to a period the image repeats\n"
            "                      (dithers, halftones); the default\n"
            "  --tpgdon            typical prediction on, in place of --at auto (with the\n"
            "                      standard pixels unless --at gives others)\n"
            "  --no-tpgdon         typical prediction off, in place of --at auto\n"
            "  --no-marker         no 0xFF 0xAC marker after the coded data\n\n"
            "Cleaning and resolution:\n"
            "  --noise N           generic mode: erase black objects of at most N pixels\n"
            "                      (default 0: none); text mode: drop objects that are no\n"
            "                      symbol and have at most 2N pixels (default %u)\n"
            "  --lossless          keep every pixel: --noise 0 and --diff-min 0, whatever\n"
            "                      else the command line says\n"
            "  --dpi X[,Y]         resolution of the image (default: what the input file\n"
            "                      says, else 300)\n"
            "  --ref-dpi X[,Y]     resolution the sizes of --noise and of the text-mode\n"
            "                      options are meant for (default 300,300); they are scaled\n"
            "                      by (X dpi * Y dpi) / (reference X * reference Y)\n\n"
            "Text mode:\n"
            "  --text              code connected objects of symbol size as symbols: each\n"
            "                      class of alike objects is stored once in a dictionary\n"
            "                      and placed by a text region; a generic region adds what\n"
            "                      the symbols do not reproduce\n"
            "  --match P           objects of equal size whose pixels differ in at most P\n"
            "                      percent share a symbol (0-100, default %u with\n"
            "                      --refine and lossy, %u with --refine and no loss, else\n"
            "                      %u; 0 with --lossless --no-refine); differences are\n"
            "                      kept unless --diff-min drops them\n"
            "  --refine            code an object that differs from its symbol as a\n"
            "                      refinement of the symbol, exact (the default); an\n"
            "                      object that would stay alone joins a symbol a pixel\n"
            "                      wider, narrower, taller or shorter within --match\n"
            "  --no-refine         leave the differences to the generic region\n"
            "  --words             in a file of several pages or a PDF, make a word that\n"
            "                      recurs one symbol, built of its glyphs' (the default)\n"
            "  --no-words          place every glyph on its own\n"
            "  --no-fallback       keep the text coding of a single page also where one\n"
            "                      generic region of all its pixels would be smaller\n"
            "                      (by default that region, lossless, is the file)\n"
            "  --diff-min N        0: keep every difference from the symbol; otherwise drop\n"
            "                      difference blobs of fewer than 2N pixels (default %u)\n"
            "  --min-pixels N, --max-pixels N\n"
            "                      black pixels of a symbol (default %u to %u)\n"
            "  --min-width N, --max-width N\n"
            "                      width of a symbol (default %u to %u)\n"
            "  --min-height N, --max-height N\n"
            "                      height of a symbol (default %u to %u)\n"
            "  --singletons        keep symbols that occur once in the dictionary too\n"
            "                      (default: they go into the generic region)\n"
            "  --sd-template N     template of the symbol bitmaps 0-3 (default 0)\n"
            "  --sd-at X,Y[,X,Y...]\n"
            "                      adaptive template pixels of the symbol bitmaps, as --at\n\n",
            kTextNoise, kRefinedLossyTextMatch, kRefinedLosslessTextMatch, kTextMatch, kTextDiffMin,
            kTextMinPixels, kTextMaxPixels, kTextMinWidth, kTextMaxWidth, kTextMinHeight,
            kTextMaxHeight);
}
