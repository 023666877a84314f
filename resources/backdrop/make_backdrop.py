#!/usr/bin/python3
"""Draws the editor's backdrop, resources/backdrop/hero.jpg (920 x 540), and its softened
copy, hero_blur.jpg: a lake valley at first light. The last stars fade out of a deep blue
sky, the sun comes up behind hazy ridges and a bank of morning mist lies on the still
water, pale and even, with a faint warm sheen under the sun. Original artwork made by this
script alone; the same script and the same libraries give the same pictures (fixed seed,
fixed encoder settings).

The layout follows the editor drawn over it: the header's light text sits on the dark top
of the sky; the keyboard (x 16..904, y 308..476) lies on the mist, which is kept light and
calm there (no bright points, hardly any texture), because its white keys are drawn as thin
dark outlines only and have to read against it; the footer band covers the bottom rows.

Needs /usr/bin/python3 with Debian's numpy and PIL. After a change, run it, rebuild and
commit both pictures:

    resources/backdrop/make_backdrop.py
"""
import pathlib

import numpy as np
from PIL import Image, ImageFilter

HERE = pathlib.Path(__file__).resolve().parent
W, H = 920, 540
rng = np.random.default_rng(20240521)

y, x = np.mgrid[0:H, 0:W].astype(np.float64)
xs = np.arange(W, dtype=np.float64)

SHORE = 291.0  # the water line: sky and ridges above, the misty lake below
SUN_X, SUN_Y, SUN_R = 0.69 * W, 229.0, 14.0


def mix(a, b, t):
    t = np.clip(t, 0.0, 1.0)
    if np.ndim(t) == 2:
        t = t[..., None]
    return a * (1.0 - t) + b * t


def colour(*rgb):
    return np.array(rgb, dtype=np.float64) / 255.0


def smooth_noise(cells_x, cells_y, blur):
    """Soft value noise in -1..1 over the whole picture: a coarse random grid, enlarged."""
    grid = rng.random((cells_y, cells_x))
    small = Image.fromarray((grid * 255.0).astype(np.uint8), "L")
    big = small.resize((W, H), Image.BICUBIC).filter(ImageFilter.GaussianBlur(radius=blur))
    return np.asarray(big, dtype=np.float64) / 127.5 - 1.0


def gradient(stops, t):
    """Colour along stops [(position, colour), ...] for the positions t."""
    pos = np.array([p for p, _ in stops])
    cols = np.array([c for _, c in stops])
    out = np.empty(t.shape + (3,))
    for ch in range(3):
        out[..., ch] = np.interp(t, pos, cols[:, ch])
    return out


# Sky: deep night blue at the top (under the header) through dusk violet to a rose and
# peach glow at the horizon.
sky_stops = [
    (0.0, colour(9, 17, 34)),
    (70.0, colour(18, 30, 56)),
    (150.0, colour(52, 62, 98)),
    (205.0, colour(118, 108, 136)),
    (245.0, colour(196, 156, 150)),
    (275.0, colour(238, 196, 164)),
    (SHORE, colour(246, 214, 178)),
]
img = gradient(sky_stops, y)

# The last stars, fading as the sky brightens.
stars = np.zeros((H, W))
for sx, sy, s in zip(rng.integers(0, W, 170), rng.integers(0, 175, 170), rng.random(170)):
    stars[sy, sx] = 0.2 + 0.6 * s ** 3
img += (stars * np.clip(1.0 - y / 175.0, 0, 1) ** 1.5)[..., None] * colour(225, 232, 245)

# The sun coming up, with a warm glow spread along the horizon.
dx, dy = x - SUN_X, y - SUN_Y
img = mix(img, colour(255, 214, 170), np.exp(-(dx / 330.0) ** 2 - (dy / 70.0) ** 2) * 0.55)
img = mix(img, colour(255, 232, 196), np.exp(-(np.hypot(dx, dy) / 60.0) ** 2) * 0.6)
img = mix(img, colour(255, 246, 222), np.clip(SUN_R + 1.0 - np.hypot(dx, dy), 0.0, 1.0))

# A few far birds crossing the glow: small dark arcs.
for bx, by, span in ((0.30 * W, 226.0, 7.0), (0.335 * W, 219.0, 5.5), (0.355 * W, 231.0, 4.5)):
    for side in (-1.0, 1.0):
        t = np.linspace(0.0, 1.0, 40)
        px = bx + side * span * t
        py = by - 2.2 * np.sin(np.pi * t) * (1.0 - 0.35 * t) + 1.4 * t
        dist = np.full((H, W), 99.0)
        x0, x1 = int(bx - span - 3), int(bx + span + 4)
        y0, y1 = int(by - 6), int(by + 6)
        for qx, qy in zip(px, py):
            dd = np.hypot(x[y0:y1, x0:x1] - qx, y[y0:y1, x0:x1] - qy)
            dist[y0:y1, x0:x1] = np.minimum(dist[y0:y1, x0:x1], dd)
        img = mix(img, colour(70, 58, 72), np.clip(1.2 - dist, 0.0, 1.0) * 0.8)


def ridge_line(base, amps, freqs, phase, rough):
    line = np.full(W, base)
    for k, (f, a) in enumerate(zip(freqs, amps)):
        line += a * np.sin(2 * np.pi * f * xs / W + phase + k * 1.7)
    # A little ragged detail: trees and rocks on the crest.
    detail = np.cumsum(rng.normal(0.0, 1.0, W))
    detail -= np.convolve(detail, np.ones(61) / 61.0, mode="same")
    return line, line + rough * detail


# Ridges from far to near: the far ones lost in haze and lit from behind, the near one a
# deep slate blue; mist rises at the foot of each.
layers = [
    # base, amplitudes, frequencies, phase, roughness, colour, mist
    (236.0, (14.0, 6.0, 3.0), (1.2, 3.3, 7.9), 0.4, 0.18, colour(176, 150, 160), 0.55),
    (254.0, (17.0, 7.0, 3.0), (0.8, 2.4, 6.3), 2.3, 0.25, colour(118, 110, 134), 0.50),
    (272.0, (13.0, 6.0, 2.5), (0.6, 1.9, 5.1), 4.1, 0.35, colour(60, 70, 86), 0.45),
]
for base, amps, freqs, phase, rough, tone, mist in layers:
    smooth, crest = ridge_line(base, amps, freqs, phase, rough)
    top, smooth = crest[None, :], smooth[None, :]
    inside = np.clip(y - top + 0.5, 0.0, 1.0) * (y < SHORE)
    # Rims catch the light near the sun.
    rim = np.exp(-((x - SUN_X) / 160.0) ** 2) * np.exp(-np.clip(y - top, 0, None) / 2.5) * 0.35
    shade = mix(tone[None, None, :] * np.ones((H, W, 1)), colour(250, 214, 170), rim)
    img = mix(img, shade, inside)
    fog = np.exp(-((y - (smooth + 26.0)) / 14.0) ** 2) * mist * (0.75 + 0.25 * np.sin(xs / 41.0 + phase))[None, :]
    img = mix(img, colour(232, 214, 200), fog * (y > top) * (y < SHORE))

# The lake: a soft, fogged mirror of the sky and the ridges, quickly drowned in a bank of
# morning mist that stays pale and even behind the keyboard.
below = y >= SHORE
src = np.clip(2.0 * SHORE - y - 1.0, 0, H - 1).astype(int)
mirror = img[src, x.astype(int)]
mist_stops = [
    (SHORE, colour(238, 212, 192)),
    (330.0, colour(226, 210, 204)),
    (400.0, colour(212, 206, 214)),
    (480.0, colour(198, 198, 214)),
    (540.0, colour(176, 178, 198)),
]
mist = gradient(mist_stops, y)
# The mist closes over the reflection within a few rows of the water line.
cover = 0.45 + 0.55 * np.clip((y - SHORE) / 16.0, 0.0, 1.0) ** 0.8
water = mix(mirror, mist, np.where(below, cover, 0.0))
# Drifting banks of mist: broad, faint, mostly horizontal.
banks = smooth_noise(7, 20, 8) * 0.6 + smooth_noise(17, 60, 4) * 0.4
water = mix(water, colour(244, 236, 230), np.clip(banks, 0.0, 1.0) * 0.35)
water = mix(water, colour(176, 178, 204), np.clip(-banks, 0.0, 1.0) * 0.22)
# A faint warm sheen under the sun, wide and without sparkle.
sheen = np.exp(-((x - SUN_X) / 110.0) ** 2) * np.exp(-((y - SHORE) / 150.0) ** 2)
water = mix(water, colour(252, 226, 192), sheen * 0.4)
# Long, low ripples near the far shore: the water is still.
ripple = np.sin(y * 1.1 + 4.0 * np.sin(x / 131.0)) * np.exp(-(y - SHORE) / 28.0) * 0.02
water += ripple[..., None]
img = np.where(below[..., None], water, img)
# A thin bright water line.
img = mix(img, colour(252, 232, 206), np.exp(-((y - SHORE - 0.5) / 1.2) ** 2) * 0.5)

# The near shore in shadow, under the footer band.
img = mix(img, colour(40, 44, 52), np.clip((y - 492.0) / 48.0, 0.0, 1.0) ** 1.3 * 0.85)

# Film grain, so the gradients do not band.
img += rng.normal(0.0, 0.004, img.shape)
pixels = (np.clip(img, 0.0, 1.0) * 255.0 + 0.5).astype(np.uint8)

hero = Image.fromarray(pixels, "RGB")
hero.save(HERE / "hero.jpg", "JPEG", quality=88, optimize=True, progressive=False, subsampling=2)
blur = hero.filter(ImageFilter.GaussianBlur(radius=9))
blur.save(HERE / "hero_blur.jpg", "JPEG", quality=82, optimize=True, progressive=False, subsampling=2)
for name in ("hero.jpg", "hero_blur.jpg"):
    print(f"{HERE / name}: {(HERE / name).stat().st_size} bytes")
