// Decodes every page of a PDF the way a viewer shows it and writes each as a
// PBM (P4, 1 black), for the viewer tests to compare with what the page
// must show.
//
//   node decode-pdf.mjs VIEWER IN.pdf OUT
//
// VIEWER is one of
//   pdfjs-js    pdf.js with WebAssembly turned off: its JavaScript JBIG2
//               decoder; the page's image mask as pdf.js hands it to its
//               canvas (the operator list's paintImageMaskXObject)
//   pdfjs-wasm  the same with pdf.js's WebAssembly JBIG2 decoder
//   pdfium-image  PDFium (compiled to WebAssembly) decodes the page's image
//               (the image object's bitmap, before it is placed)
//   pdfium      PDFium renders the page in grey at one device pixel per
//               image pixel: the page is as large as its image at its
//               resolution, so the image's width and height in pixels are
//               the bitmap's; grey below 128 is black
//
// Page N goes to OUT-N.pbm. Every page must draw exactly one image (mask);
// anything else, every warning pdf.js prints and a pdf.js that did not use
// the JBIG2 decoder asked for fail the run with a message on stderr and
// exit status 1.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = path.join(here, "node_modules");

function writePbm(file, width, height, isBlack) {
    const stride = (width + 7) >> 3;
    const header = Buffer.from(`P4\n${width} ${height}\n`, "latin1");
    const body = Buffer.alloc(stride * height);
    for (let y = 0; y < height; ++y)
        for (let x = 0; x < width; ++x)
            if (isBlack(x, y)) body[y * stride + (x >> 3)] |= 0x80 >> (x & 7);
    fs.writeFileSync(file, Buffer.concat([header, body]));
}

// pdf.js's image mask: packed rows, (width + 7) >> 3 bytes each, the
// samples as the PDF gives them: the mask's decode is the default [0 1], so
// a 0 sample is where the stencil paints.
function maskPixelIsBlack(mask, x, y) {
    const stride = (mask.width + 7) >> 3;
    return (mask.data[y * stride + (x >> 3)] & (0x80 >> (x & 7))) === 0;
}

// pdf.js's display layer makes a few geometry objects when it is loaded;
// drawing is not asked of it here, so the canvas package that would bring
// them is not needed, only their names.
function standInsForCanvasNames() {
    for (const name of ["DOMMatrix", "Path2D", "ImageData"])
        if (!(name in globalThis)) globalThis[name] = class {};
}

// pdf.js prints what it could not decode as a warning and goes on without
// the image; it also says when it falls back from its WebAssembly JBIG2
// decoder to its JavaScript one. Both are caught here.
const kFallbackNotice = "Falling back to JS JBIG2 decoder";

async function decodeWithPdfjs(bytes, out, useWasm) {
    standInsForCanvasNames();
    const warnings = [];
    const printers = { log: console.log, warn: console.warn };
    console.log = console.warn = (...args) => warnings.push(args.join(" "));
    try {
        const pdfjs = await import(path.join(modules, "pdfjs-dist/legacy/build/pdf.mjs"));
        const document = await pdfjs.getDocument({
            data: bytes,
            useWasm,
            wasmUrl: path.join(modules, "pdfjs-dist/wasm") + "/",
            isOffscreenCanvasSupported: false,
            verbosity: pdfjs.VerbosityLevel.WARNINGS,
        }).promise;
        for (let n = 1; n <= document.numPages; ++n) {
            const page = await document.getPage(n);
            const operators = await page.getOperatorList();
            const masks = [];
            operators.fnArray.forEach((fn, i) => {
                if (fn === pdfjs.OPS.paintImageMaskXObject) masks.push(operators.argsArray[i][0]);
            });
            if (masks.length !== 1)
                throw new Error(`page ${n}: ${masks.length} image masks drawn, not one`);
            // A large mask is passed by the name of the page object that
            // holds it, a small one in the operator's arguments.
            const mask = typeof masks[0].data === "string" ? page.objs.get(masks[0].data) : masks[0];
            writePbm(`${out}-${n}.pbm`, mask.width, mask.height, (x, y) =>
                maskPixelIsBlack(mask, x, y));
            page.cleanup();
        }
        await document.destroy();
    } finally {
        Object.assign(console, printers);
        // The optional canvas package is left out on purpose.
        const problems = warnings.filter((w) => !w.includes("@napi-rs/canvas"));
        const fellBack = problems.some((w) => w.includes(kFallbackNotice));
        if (!useWasm && !fellBack) problems.push("pdf.js did not use its JavaScript JBIG2 decoder");
        const left = problems.filter((w) => !w.includes(kFallbackNotice) || useWasm);
        if (left.length !== 0) process.stderr.write(left.join("\n") + "\n");
        if (left.length !== 0) process.exitCode = 1;
    }
}

// The image's width and height in pixels. The wrapper's own reader of them
// takes the two unsigned ints PDFium writes for 16-bit numbers, so PDFium
// is asked here directly.
function imagePixelSize(image) {
    const module = image.module;
    const sizes = module.wasmExports.malloc(8);
    try {
        if (!module._FPDFImageObj_GetImagePixelSize(image.objectIdx, sizes, sizes + 4))
            throw new Error("PDFium gives no size for the image");
        const words = new DataView(module.HEAPU8.buffer, sizes, 8);
        return { width: words.getUint32(0, true), height: words.getUint32(4, true) };
    } finally {
        module.wasmExports.free(sizes);
    }
}

// PDFium: each page's one image, decoded (the image object's bitmap, a
// grey mask with 0 where nothing is painted) or the page rendered.
async function showWithPdfium(bytes, out, renderPage) {
    const { PDFiumLibrary } = await import(path.join(modules, "@hyzyla/pdfium/dist/index.esm.js"));
    const wasmBinary = fs.readFileSync(path.join(modules, "@hyzyla/pdfium/dist/pdfium.wasm"));
    const library = await PDFiumLibrary.init({ wasmBinary });
    try {
        const document = await library.loadDocument(bytes);
        let n = 0;
        for (const page of document.pages()) {
            ++n;
            const images = [...page.objects()].filter((o) => o.type === "image");
            if (images.length !== 1) throw new Error(`page ${n}: ${images.length} images, not one`);
            const file = `${out}-${n}.pbm`;
            if (renderPage) {
                const { width, height } = imagePixelSize(images[0]);
                const image = await page.render({ width, height, colorSpace: "Gray", render: "bitmap" });
                writePbm(file, image.width, image.height, (x, y) => image.data[y * image.width + x] < 128);
            } else {
                writeDecodedImage(images[0], file, n);
            }
        }
        document.destroy();
    } finally {
        library.destroy();
    }
}

function writeDecodedImage(image, file, n) {
    const module = image.module;
    const bitmap = module._FPDFImageObj_GetBitmap(image.objectIdx);
    if (!bitmap) throw new Error(`page ${n}: PDFium could not decode the image`);
    try {
        const kGrey = 1;
        if (module._FPDFBitmap_GetFormat(bitmap) !== kGrey)
            throw new Error(`page ${n}: the decoded mask is not a grey bitmap`);
        const width = module._FPDFBitmap_GetWidth(bitmap);
        const height = module._FPDFBitmap_GetHeight(bitmap);
        const stride = module._FPDFBitmap_GetStride(bitmap);
        const buffer = module._FPDFBitmap_GetBuffer(bitmap);
        const pixels = module.HEAPU8.slice(buffer, buffer + stride * height);
        writePbm(file, width, height, (x, y) => pixels[y * stride + x] >= 128);
    } finally {
        module._FPDFBitmap_Destroy(bitmap);
    }
}

async function main() {
    const [viewer, input, out] = process.argv.slice(2);
    if (!out) throw new Error("usage: node decode-pdf.mjs pdfjs-js|pdfjs-wasm|pdfium-image|pdfium IN.pdf OUT");
    const bytes = new Uint8Array(fs.readFileSync(input));
    if (viewer === "pdfjs-js") await decodeWithPdfjs(bytes, out, false);
    else if (viewer === "pdfjs-wasm") await decodeWithPdfjs(bytes, out, true);
    else if (viewer === "pdfium-image") await showWithPdfium(bytes, out, false);
    else if (viewer === "pdfium") await showWithPdfium(bytes, out, true);
    else throw new Error(`unknown viewer '${viewer}'`);
}

main().catch((error) => {
    process.stderr.write(`${error.message ?? error}\n`);
    process.exit(1);
});
