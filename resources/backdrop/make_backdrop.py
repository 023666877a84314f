#!/usr/bin/python3
"""Draws the editor's backdrop, resources/backdrop/hero.jpg (920 x 540), and its softened
copy, hero_blur.jpg: a night valley under a low moon, layered ridges in mist, a still lake
and fireflies. Original artwork made by this script alone; the same script and the same
libraries give the same pictures (fixed seed, fixed encoder settings).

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
u, v = x / W, y / H


def mix(a, b, t):
    t = np.clip(t, 0.0, 1.0)[..., None]
    return a * (1.0 - t) + b * t


def colour(*rgb):
    return np.array(rgb, dtype=np.float64) / 255.0


# Sky: deep teal at the top to a warm haze at the horizon.
horizon = 0.62
img = mix(colour(10, 22, 30), colour(58, 66, 60), (v / horizon) ** 1.6)
img = mix(img, colour(92, 84, 62), np.exp(-((v - horizon) / 0.07) ** 2) * 0.55)

# Stars.
stars = np.zeros((H, W))
for sx, sy, s in zip(rng.integers(0, W, 260), rng.integers(0, int(H * 0.5), 260), rng.random(260)):
    stars[sy, sx] = 0.25 + 0.75 * s ** 3
img += (stars * (1.0 - v / horizon).clip(0, 1))[..., None] * colour(230, 235, 220)

# The moon, with a soft halo.
mx, my, mr = 0.78 * W, 0.425 * H, 20.0
d = np.hypot(x - mx, y - my)
img = mix(img, colour(180, 190, 160), np.exp(-(d / 150.0) ** 2) * 0.35)
img = mix(img, colour(246, 238, 208), np.clip((mr + 1.0 - d), 0.0, 1.0))
img = mix(img, colour(214, 204, 170), np.clip((mr - d) / mr, 0, 1) ** 0.5 * 0.25 * (np.sin(x * 0.21) * np.cos(y * 0.17) > 0.3))


def ridge(base, amp, freqs, phase):
    line = np.full(W, base * H)
    xs = np.arange(W) / W
    for k, (f, a) in enumerate(zip(freqs, amp)):
        line += a * H * np.sin(2 * np.pi * f * xs + phase + k * 1.7)
    return line


# Ridges from far to near: each darker and greener, each with mist at its foot.
layers = [
    (0.50, (0.030, 0.012, 0.006), (1.3, 3.1, 7.7), 0.4, colour(52, 68, 62), 0.50),
    (0.55, (0.040, 0.018, 0.008), (0.9, 2.3, 6.1), 2.1, colour(34, 50, 42), 0.42),
    (0.60, (0.050, 0.020, 0.010), (0.7, 1.9, 5.3), 4.0, colour(20, 34, 26), 0.35),
]
for base, amp, freqs, phase, tone, mist in layers:
    top = ridge(base, amp, freqs, phase)[None, :]
    inside = np.clip(y - top, 0.0, 1.0)
    shade = tone * (1.0 - 0.25 * np.clip((y - top) / 120.0, 0, 1))[..., None]
    img = mix(img, shade, inside)
    fog = np.exp(-((y - (top + 38.0)) / 22.0) ** 2) * mist * (0.7 + 0.3 * np.sin(x / 37.0 + phase))
    img = mix(img, colour(150, 166, 150), fog * (y > top))

# The lake below the horizon: a darkened, rippled mirror of what is above it.
lake = 0.70 * H
below = y >= lake
src_y = np.clip(2 * lake - y + 2.0 * np.sin(x / 9.0 + y / 3.0), 0, H - 1).astype(int)
mirror = img[src_y, x.astype(int)] * 0.55 + colour(6, 14, 16) * 0.45
img = np.where(below[..., None], mirror, img)
img = mix(img, colour(200, 200, 170), below * np.exp(-((x - mx) / 14.0) ** 2) * 0.30 * (np.sin(y * 1.3) > -0.2))
img = mix(img, colour(8, 12, 10), np.clip((y - 0.86 * H) / (0.14 * H), 0, 1) * 0.6)

# Fireflies: warm points with glows, mostly over the near ridge and the shore.
glow = np.zeros((H, W))
for _ in range(70):
    fx = rng.uniform(0, W)
    fy = rng.uniform(0.52 * H, 0.95 * H)
    size = rng.uniform(1.2, 3.2)
    r2 = (x - fx) ** 2 + (y - fy) ** 2
    glow += np.exp(-r2 / (2 * (size * 3.0) ** 2)) * 0.35 + np.exp(-r2 / (2 * size ** 2))
img = mix(img, colour(250, 214, 120), np.clip(glow, 0, 1) * 0.9)

# Film grain, so the gradients do not band.
img += rng.normal(0.0, 0.006, img.shape)
pixels = (np.clip(img, 0.0, 1.0) * 255.0 + 0.5).astype(np.uint8)

hero = Image.fromarray(pixels, "RGB")
hero.save(HERE / "hero.jpg", "JPEG", quality=88, optimize=True, progressive=False, subsampling=2)
blur = hero.filter(ImageFilter.GaussianBlur(radius=9))
blur.save(HERE / "hero_blur.jpg", "JPEG", quality=82, optimize=True, progressive=False, subsampling=2)
for name in ("hero.jpg", "hero_blur.jpg"):
    print(f"{HERE / name}: {(HERE / name).stat().st_size} bytes")
