# The photo-like test frame of the end-to-end benchmarks (compare-tools.sh,
# sequence.sh): smooth colour fields under fine grain, as a photograph has,
# a transparent band on the left, and a fixed seed, so every run sees the
# same file.
#
#   python3 bench/photo-frame.py OUT.png WIDTH HEIGHT BITS
import sys, numpy as np, cv2
path, w, h, bits = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
y, x = np.mgrid[0:h, 0:w].astype(np.float32)
grain = np.random.default_rng(6).normal(0, 3, (h, w, 3)).astype(np.float32)
b = 128 + 90 * np.sin(x / 97.0) * np.cos(y / 143.0)
g = 128 + 100 * np.sin((x + y) / 211.0)
r = 128 + 80 * np.cos(np.hypot(x - w / 2, y - h / 2) / 60.0)
bgr = np.clip(np.stack([b, g, r], axis=-1) + grain, 0, 255)
alpha = np.full((h, w, 1), 255.0, np.float32)
alpha[:, : w // 20] = 0
img = np.concatenate([bgr, alpha], axis=-1)
img = (img * 257).astype(np.uint16) if bits == 16 else img.astype(np.uint8)
cv2.imwrite(path, img)
