// SPDX-License-Identifier: GPL-3.0-or-later
// The contrast maps follow libimagequant's method (its contrast_maps, liq_max3,
// liq_min3 and liq_blur), each pass rewritten to run over rows in parallel.
#include "palette/contrast.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

#include "palette/bands.hpp"

namespace palette {

// Made once with Python (floats rounded from doubles, as libimagequant's table is):
//   e = float32(0.5499) / 0.45455
//   [float32((i / 255.0) ** e) for i in range(256)]
const float k_level_values[256] = {
    0.0f,          0.00122643623f, 0.00283675198f, 0.00463287858f, 0.00656141946f, 0.00859481283f,
    0.0107158683f, 0.0129127111f,  0.0151765905f,  0.01750076f,    0.0198798385f,  0.0223094262f,
    0.0247858483f, 0.0273059849f,  0.0298671555f,  0.0324670188f,  0.0351035185f,  0.0377748348f,
    0.0404793322f, 0.0432155468f,  0.0459821485f,  0.0487779342f,  0.0516017973f,  0.054452721f,
    0.0573297702f, 0.0602320842f,  0.0631588623f,  0.0661093518f,  0.0690828562f,  0.0720787272f,
    0.0750963464f, 0.0781351477f,  0.0811945871f,  0.0842741504f,  0.0873733461f,  0.0904917344f,
    0.093628861f,  0.0967843309f,  0.0999577418f,  0.103148721f,   0.106356904f,   0.109581962f,
    0.112823568f,  0.116081402f,   0.119355172f,   0.122644588f,   0.125949368f,   0.129269257f,
    0.132604003f,  0.135953352f,   0.139317065f,   0.14269492f,    0.146086708f,   0.149492204f,
    0.152911201f,  0.156343505f,   0.159788936f,   0.163247287f,   0.166718394f,   0.170202076f,
    0.173698172f,  0.177206516f,   0.18072693f,    0.184259281f,   0.187803417f,   0.191359192f,
    0.194926456f,  0.198505074f,   0.202094927f,   0.205695853f,   0.20930776f,    0.212930501f,
    0.216563955f,  0.220208019f,   0.223862559f,   0.227527484f,   0.231202677f,   0.234888017f,
    0.238583416f,  0.242288768f,   0.246003971f,   0.249728933f,   0.253463537f,   0.257207721f,
    0.260961384f,  0.264724433f,   0.268496782f,   0.272278339f,   0.276069015f,   0.279868752f,
    0.283677429f,  0.287495017f,   0.291321427f,   0.295156538f,   0.299000353f,   0.30285272f,
    0.306713611f,  0.310582966f,   0.314460665f,   0.318346679f,   0.322240949f,   0.326143414f,
    0.330053955f,  0.333972573f,   0.337899178f,   0.341833711f,   0.345776081f,   0.34972629f,
    0.353684247f,  0.357649922f,   0.361623198f,   0.365604073f,   0.369592488f,   0.373588353f,
    0.37759167f,   0.381602347f,   0.385620356f,   0.389645636f,   0.393678129f,   0.397717804f,
    0.401764601f,  0.405818492f,   0.409879386f,   0.413947314f,   0.418022156f,   0.422103912f,
    0.426192492f,  0.430287927f,   0.434390098f,   0.438499004f,   0.442614615f,   0.446736872f,
    0.450865716f,  0.455001146f,   0.459143072f,   0.463291526f,   0.467446417f,   0.471607715f,
    0.475775391f,  0.479949415f,   0.484129727f,   0.488316327f,   0.492509127f,   0.496708155f,
    0.500913322f,  0.505124688f,   0.509342074f,   0.51356554f,    0.517795026f,   0.522030592f,
    0.526272058f,  0.530519426f,   0.534772754f,   0.539031923f,   0.543296993f,   0.547567844f,
    0.551844478f,  0.556126833f,   0.56041497f,    0.564708769f,   0.569008231f,   0.573313355f,
    0.577624083f,  0.581940353f,   0.586262226f,   0.590589643f,   0.594922543f,   0.599260926f,
    0.603604794f,  0.607954085f,   0.612308741f,   0.616668761f,   0.621034145f,   0.625404894f,
    0.629780948f,  0.634162247f,   0.638548791f,   0.642940581f,   0.647337556f,   0.651739776f,
    0.656147122f,  0.660559595f,   0.664977193f,   0.669399917f,   0.673827648f,   0.678260505f,
    0.682698369f,  0.68714118f,    0.691589057f,   0.696041882f,   0.700499594f,   0.704962313f,
    0.70942986f,   0.713902354f,   0.718379676f,   0.722861826f,   0.727348864f,   0.73184067f,
    0.736337245f,  0.740838587f,   0.745344698f,   0.749855518f,   0.754371047f,   0.758891284f,
    0.763416231f,  0.767945766f,   0.772479951f,   0.777018785f,   0.781562209f,   0.786110222f,
    0.790662766f,  0.795219898f,   0.799781561f,   0.804347754f,   0.808918417f,   0.81349355f,
    0.818073153f,  0.822657228f,   0.827245772f,   0.831838667f,   0.836435974f,   0.841037691f,
    0.845643759f,  0.850254178f,   0.854868948f,   0.85948807f,    0.864111483f,   0.868739128f,
    0.873371124f,  0.878007352f,   0.882647872f,   0.887292564f,   0.891941488f,   0.896594644f,
    0.901251972f,  0.905913472f,   0.910579145f,   0.91524899f,    0.919922948f,   0.924601018f,
    0.929283202f,  0.933969498f,   0.938659847f,   0.943354309f,   0.948052764f,   0.952755332f,
    0.957461834f,  0.962172449f,   0.966886997f,   0.971605539f,   0.976328075f,   0.981054604f,
    0.985785067f,  0.990519464f,   0.995257795f,   1.0f,
};

namespace {

// The smallest value of each level 1..255:
//   [float32((k / 256.0) ** (1 / float32(0.45455 / float32(0.5499)))) for k in range(1, 256)]
constexpr float k_level_starts[255] = {
    0.00122064282f, 0.00282335212f, 0.00461099437f, 0.00653042505f, 0.00855421368f, 0.0106652491f,
    0.0128517151f,  0.015104901f,   0.0174180921f,  0.0197859313f,  0.0222040415f,  0.0246687662f,
    0.0271770004f,  0.0297260713f,  0.0323136523f,  0.0349376984f,  0.0375963971f,  0.0402881168f,
    0.0430114083f,  0.0457649417f,  0.0485475212f,  0.0513580441f,  0.0541955009f,  0.0570589602f,
    0.0599475652f,  0.0628605187f,  0.0657970682f,  0.0687565282f,  0.0717382431f,  0.0747416168f,
    0.0777660608f,  0.0808110461f,  0.0838760585f,  0.0869606212f,  0.0900642723f,  0.0931865871f,
    0.0963271484f,  0.0994855687f,  0.102661476f,   0.105854504f,   0.109064333f,   0.112290621f,
    0.115533069f,   0.118791372f,   0.122065246f,   0.125354424f,   0.128658623f,   0.131977618f,
    0.135311142f,   0.138658971f,   0.142020881f,   0.145396635f,   0.148786038f,   0.152188897f,
    0.155604988f,   0.159034133f,   0.162476152f,   0.165930867f,   0.169398099f,   0.172877669f,
    0.176369429f,   0.179873228f,   0.183388889f,   0.186916292f,   0.190455258f,   0.194005683f,
    0.197567403f,   0.201140285f,   0.204724208f,   0.208319053f,   0.211924672f,   0.215540975f,
    0.219167814f,   0.222805098f,   0.226452708f,   0.230110541f,   0.233778477f,   0.237456411f,
    0.24114427f,    0.244841918f,   0.248549283f,   0.252266258f,   0.25599274f,    0.25972867f,
    0.263473958f,   0.267228484f,   0.27099216f,    0.274764955f,   0.278546721f,   0.282337427f,
    0.286136985f,   0.289945304f,   0.293762326f,   0.297587961f,   0.301422119f,   0.305264771f,
    0.309115857f,   0.312975258f,   0.316842914f,   0.320718795f,   0.324602783f,   0.328494877f,
    0.332394987f,   0.336303025f,   0.340218961f,   0.344142735f,   0.348074287f,   0.352013558f,
    0.355960459f,   0.359914988f,   0.363877058f,   0.367846638f,   0.371823639f,   0.37580803f,
    0.379799783f,   0.383798778f,   0.387805045f,   0.391818494f,   0.395839095f,   0.39986679f,
    0.403901517f,   0.407943249f,   0.411991924f,   0.416047543f,   0.420109987f,   0.424179286f,
    0.428255349f,   0.432338178f,   0.436427683f,   0.440523833f,   0.4446266f,     0.448735952f,
    0.452851832f,   0.456974208f,   0.461103052f,   0.465238333f,   0.469379961f,   0.473527968f,
    0.477682263f,   0.481842846f,   0.486009657f,   0.490182668f,   0.494361848f,   0.498547167f,
    0.502738595f,   0.506936073f,   0.511139631f,   0.51534915f,    0.519564629f,   0.523786068f,
    0.528013408f,   0.532246649f,   0.536485732f,   0.540730596f,   0.544981241f,   0.549237669f,
    0.553499877f,   0.557767689f,   0.562041223f,   0.566320419f,   0.570605159f,   0.574895561f,
    0.579191446f,   0.583492935f,   0.587799847f,   0.592112303f,   0.596430182f,   0.600753546f,
    0.605082273f,   0.609416366f,   0.613755822f,   0.618100584f,   0.62245065f,    0.626806021f,
    0.631166637f,   0.635532439f,   0.639903486f,   0.644279718f,   0.648661137f,   0.653047681f,
    0.657439291f,   0.661836028f,   0.666237831f,   0.670644701f,   0.675056577f,   0.67947346f,
    0.68389535f,    0.688322186f,   0.692753971f,   0.697190642f,   0.701632261f,   0.706078708f,
    0.710530043f,   0.714986265f,   0.719447255f,   0.723913074f,   0.72838366f,    0.732859015f,
    0.737339079f,   0.741823912f,   0.746313453f,   0.750807643f,   0.755306542f,   0.75981003f,
    0.764318228f,   0.768831015f,   0.773348391f,   0.777870357f,   0.782396853f,   0.786927938f,
    0.791463494f,   0.79600364f,    0.800548196f,   0.805097282f,   0.809650838f,   0.814208806f,
    0.818771243f,   0.823338091f,   0.827909291f,   0.832484901f,   0.837064862f,   0.841649175f,
    0.846237838f,   0.850830793f,   0.8554281f,     0.860029638f,   0.864635468f,   0.869245589f,
    0.873859882f,   0.878478467f,   0.883101225f,   0.887728214f,   0.892359376f,   0.89699471f,
    0.901634216f,   0.906277835f,   0.910925627f,   0.915577471f,   0.920233488f,   0.924893558f,
    0.929557681f,   0.934225917f,   0.938898146f,   0.943574429f,   0.948254764f,   0.952939093f,
    0.957627416f,   0.962319672f,   0.967015982f,   0.971716225f,   0.976420403f,   0.981128454f,
    0.985840499f,   0.990556479f,   0.995276272f,
};

using Map = std::vector<std::uint8_t>;

// libimagequant makes no maps of pictures this small, nor of ones this large.
bool maps_wanted(Pixels pixels) {
    const std::uint64_t count = pixel_count(pixels);
    return pixels.width >= 4 && pixels.height >= 4 && 3 * count <= (std::uint64_t{1} << 26);
}

// Runs fn(rows) over every row of a width × height map, in bands on the team.
template <typename Fn>
bool over_rows(int width, int height, Fn fn) {
    return for_each_band(Pixels{nullptr, width, height}, [&] { return fn; });
}

FColour colour_at(Pixels pixels, std::optional<Rgb> key, std::size_t i) {
    const Rgb c = pixels.data[i] & k_rgb;
    if (key && c == *key) return {0.0f, 0.0f, 0.0f, 0.0f};
    return to_f(c);
}

void convert_row(Pixels pixels, std::optional<Rgb> key, int y, FColour* out) {
    const std::size_t start = static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.width);
    for (int x = 0; x < pixels.width; ++x) out[x] = colour_at(pixels, key, start + x);
}

// The largest of a channel's second differences: |before + after - 2 × here|.
float second_difference(const FColour& before, const FColour& here, const FColour& after) {
    const float a = std::fabs(before.a + after.a - here.a * 2.f);
    const float r = std::fabs(before.r + after.r - here.r * 2.f);
    const float g = std::fabs(before.g + after.g - here.g * 2.f);
    const float b = std::fabs(before.b + after.b - here.b * 2.f);
    return std::max(std::max(a, r), std::max(g, b));
}

// One row of both maps from the contrast of each pixel with its neighbours
// across and down (the rows above and below clamped at the picture's ends).
void contrast_row(const FColour* above, const FColour* row, const FColour* below, int width,
                  std::uint8_t* noise, std::uint8_t* edges) {
    for (int x = 0; x < width; ++x) {
        const FColour& before = row[std::max(x - 1, 0)];
        const FColour& after = row[std::min(x + 1, width - 1)];
        const float horizontal = second_difference(before, row[x], after);
        const float vertical = second_difference(above[x], row[x], below[x]);
        const float edge = std::max(horizontal, vertical);
        float z = edge - std::fabs(horizontal - vertical) * .5f;
        z = 1.f - std::max(z, std::min(horizontal, vertical));
        z *= z;  // noise counts for more
        z *= z;
        // Noisy pixels still count, only less (80 is about a third of 255).
        const unsigned z_int = 80 + static_cast<unsigned>(z * 176.f);
        noise[x] = static_cast<std::uint8_t>(std::min(z_int, 255u));
        const int e_int = 255 - static_cast<int>(edge * 256.f);
        edges[x] = static_cast<std::uint8_t>(e_int > 0 ? std::min(e_int, 255) : 0);
    }
}

// libimagequant keeps no float copy of a picture of more than this many
// pixels (2^26 bytes of 16-byte colours) and converts each row as it asks
// for it into one buffer: its contrast pass then sees the row below in all
// three places, so that the contrast of each row is that of the row below
// it, across only. Kept, so that the maps of such pictures are its own.
constexpr std::uint64_t k_row_by_row_pixels = (std::uint64_t{1} << 26) / 16;

// The rows each row's contrast comes from: the rows above, itself and below
// (clamped at the picture's ends), or three times the row below.
void contrast_rows(Pixels pixels, std::optional<Rgb> key, int y, FColour* slot[3]) {
    const int h = pixels.height;
    if (pixel_count(pixels) > k_row_by_row_pixels) {
        convert_row(pixels, key, std::min(y + 1, h - 1), slot[1]);
        slot[0] = slot[2] = slot[1];
        return;
    }
    convert_row(pixels, key, std::max(y - 1, 0), slot[0]);
    convert_row(pixels, key, y, slot[1]);
    convert_row(pixels, key, std::min(y + 1, h - 1), slot[2]);
}

// Both maps from the picture, each band converting its rows to floats as it
// goes (three rows at a time; each row is converted three times, which costs
// less than a float copy of the picture).
bool contrast_pass(Pixels pixels, std::optional<Rgb> key, ContrastMaps& maps) {
    const int w = pixels.width;
    return for_each_band(pixels, [&] {
        return [&,
                rows = std::vector<FColour>(3 * static_cast<std::size_t>(w))](Rows band) mutable {
            for (int y = band.first; y < band.end; ++y) {
                FColour* slot[3] = {rows.data(), rows.data() + w, rows.data() + 2 * w};
                contrast_rows(pixels, key, y, slot);
                const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
                contrast_row(slot[0], slot[1], slot[2], w, maps.noise.data() + at,
                             maps.edges.data() + at);
            }
        };
    });
}

// Each pixel becomes the largest (or smallest) of itself and its four
// neighbours, the picture's ends clamped. As in libimagequant, the second
// row takes the first as the row above it too. The ends of a row apart, so
// that the loop between them has no clamps (maps are 4 pixels wide at least).
template <typename Pick>
void plus_row(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
              std::uint8_t* out, int w, Pick pick) {
    out[0] = pick(pick(row[0], row[1]), pick(above[0], below[0]));
    for (int x = 1; x < w - 1; ++x)
        out[x] = pick(pick(row[x], pick(row[x - 1], row[x + 1])), pick(above[x], below[x]));
    out[w - 1] = pick(pick(row[w - 2], row[w - 1]), pick(above[w - 1], below[w - 1]));
}

template <typename Pick>
bool plus_filter(const Map& src, Map& dst, int w, int h, Pick pick) {
    return over_rows(w, h, [&](Rows band) {
        for (int y = band.first; y < band.end; ++y) {
            const auto at = [&](int row) { return src.data() + static_cast<std::size_t>(row) * w; };
            plus_row(at(y > 1 ? y - 1 : 0), at(y), at(std::min(h - 1, y + 1)),
                     dst.data() + static_cast<std::size_t>(y) * w, w, pick);
        }
    });
}

bool max3(const Map& src, Map& dst, int w, int h) {
    return plus_filter(src, dst, w, h,
                       [](std::uint8_t a, std::uint8_t b) { return std::max(a, b); });
}

bool min3(const Map& src, Map& dst, int w, int h) {
    return plus_filter(src, dst, w, h,
                       [](std::uint8_t a, std::uint8_t b) { return std::min(a, b); });
}

// libimagequant's box blur of radius 3: the sum of the 6 values from 2 before
// to 3 after (the ends clamped), divided by 6 and rounded down; across, then down.
constexpr int k_blur = 3;

bool blur_across(const Map& src, Map& dst, int w, int h) {
    return over_rows(w, h, [&](Rows band) {
        for (int y = band.first; y < band.end; ++y) {
            const std::uint8_t* row = src.data() + static_cast<std::size_t>(y) * w;
            std::uint8_t* out = dst.data() + static_cast<std::size_t>(y) * w;
            const auto sum_at = [&](int x, auto level) {
                unsigned sum = 0;
                for (int k = x - k_blur + 1; k <= x + k_blur; ++k) sum += level(k);
                out[x] = static_cast<std::uint8_t>(sum / (2 * k_blur));
            };
            const auto clamped = [&](int k) { return row[std::clamp(k, 0, w - 1)]; };
            const auto inside = [&](int k) { return row[k]; };
            // Blurs are only made of maps 7 pixels wide or more.
            for (int x = 0; x < k_blur; ++x) sum_at(x, clamped);
            for (int x = k_blur; x < w - k_blur; ++x) sum_at(x, inside);
            for (int x = std::max(k_blur, w - k_blur); x < w; ++x) sum_at(x, clamped);
        }
    });
}

bool blur_down(const Map& src, Map& dst, int w, int h) {
    return over_rows(w, h, [&](Rows band) {
        for (int y = band.first; y < band.end; ++y) {
            const std::uint8_t* rows[2 * k_blur];
            for (int k = 0; k < 2 * k_blur; ++k) {
                const int from = std::clamp(y - k_blur + 1 + k, 0, h - 1);
                rows[k] = src.data() + static_cast<std::size_t>(from) * w;
            }
            std::uint8_t* out = dst.data() + static_cast<std::size_t>(y) * w;
            for (int x = 0; x < w; ++x) {
                unsigned sum = 0;
                for (const std::uint8_t* r : rows) sum += r[x];
                out[x] = static_cast<std::uint8_t>(sum / (2 * k_blur));
            }
        }
    });
}

// libimagequant blurs nothing smaller than its kernel.
bool blur(Map& map, Map& tmp, int w, int h) {
    if (w < 2 * k_blur + 1 || h < 2 * k_blur + 1) return true;
    return blur_across(map, tmp, w, h) && blur_down(tmp, map, w, h);
}

// Noise areas shrunk and grown again, which takes thin edges out of the
// noise map; then the edges map widened over them, each pass as libimagequant does it.
bool shape_maps(ContrastMaps& maps, Map& tmp, int w, int h) {
    Map& noise = maps.noise;
    Map& edges = maps.edges;
    const bool done = max3(noise, tmp, w, h) && max3(tmp, noise, w, h) && blur(noise, tmp, w, h) &&
                      max3(noise, tmp, w, h) && min3(tmp, noise, w, h) && min3(noise, tmp, w, h) &&
                      min3(tmp, noise, w, h) && min3(edges, tmp, w, h) && max3(tmp, edges, w, h);
    if (!done) return false;
    return over_rows(w, h, [&](Rows band) {
        const std::size_t end = static_cast<std::size_t>(band.end) * w;
        for (std::size_t i = static_cast<std::size_t>(band.first) * w; i < end; ++i)
            edges[i] = std::min(noise[i], edges[i]);
    });
}

}  // namespace

int level_of(float value) {
    return static_cast<int>(
        std::upper_bound(std::begin(k_level_starts), std::end(k_level_starts), value) -
        std::begin(k_level_starts));
}

base::Status make_contrast_maps(Pixels pixels, std::optional<Rgb> key, ContrastMaps& maps) {
    maps.noise.clear();
    maps.edges.clear();
    if (!maps_wanted(pixels)) return {};
    const std::size_t count = pixel_count(pixels);
    bool done = false;
    try {
        maps.noise.resize(count);
        maps.edges.resize(count);
        Map tmp(count);
        done =
            contrast_pass(pixels, key, maps) && shape_maps(maps, tmp, pixels.width, pixels.height);
    } catch (const std::bad_alloc&) {
    }
    if (done) return {};
    maps.noise = Map();
    maps.edges = Map();
    return out_of_memory("not enough memory for the contrast maps of the picture");
}

}  // namespace palette
