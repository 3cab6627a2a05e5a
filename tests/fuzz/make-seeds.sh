#!/usr/bin/env bash
# Writes a small seed corpus for the fuzz targets into DIR/<format>/,
# covering the layouts each decoder distinguishes and the shapes the JSON
# readers take. Needs ImageMagick.
set -euo pipefail
out=${1:?usage: make-seeds.sh DIR}
mkdir -p "$out"/{png,jpeg,webp,bmp,dib,exif,json}
cd "$out"
src="-size 9x7 gradient:red-blue"
alpha="-alpha set -channel A -evaluate set 40% +channel"
convert $src -colorspace Gray -depth 8 png/grey8.png
convert $src -colorspace Gray -depth 16 png/grey16.png
convert $src -colorspace Gray -depth 2 PNG8:png/grey2.png
convert $src $alpha -depth 16 png/rgba16.png
convert $src $alpha -depth 8 PNG32:png/rgba8.png
convert $src -depth 8 PNG24:png/rgb8.png
convert $src -depth 16 PNG48:png/rgb16.png
convert $src -colors 5 PNG8:png/palette.png
convert $src $alpha -colors 5 PNG8:png/palette-trns.png
convert $src -interlace PNG -depth 8 PNG24:png/interlaced.png
convert $src -quality 80 jpeg/rgb.jpg
convert $src -colorspace Gray jpeg/grey.jpg
convert $src -colorspace CMYK jpeg/cmyk.jpg
convert $src -interlace JPEG jpeg/progressive.jpg
convert $src -quality 70 webp/lossy.webp
convert $src -define webp:lossless=true webp/lossless.webp
convert $src $alpha -define webp:lossless=true webp/alpha.webp
convert $src $alpha -quality 60 webp/alpha-lossy.webp
# A bare RGB colour profile (header, D50 illuminant, no tags) in each
# container that carries one.
{ printf '\x00\x00\x00\x84kavo\x02\x10\x00\x00mntrRGB XYZ '; head -c 12 /dev/zero; printf 'acsp'
  head -c 28 /dev/zero; printf '\x00\x00\xf6\xd6\x00\x01\x00\x00\x00\x00\xd3\x2d'; head -c 52 /dev/zero; } > rgb.icc
convert $src -profile rgb.icc png/profile.png
convert $src -profile rgb.icc jpeg/profile.jpg
convert $src -profile rgb.icc -define webp:lossless=true webp/profile.webp
rm rgb.icc
convert $src -type TrueColor BMP3:bmp/rgb24.bmp
convert $src -colors 12 -type Palette BMP3:bmp/palette8.bmp
convert $src -monochrome BMP3:bmp/mono.bmp
convert $src -colors 12 -type Palette -compress RLE BMP3:bmp/rle8.bmp
convert $src -colors 9 -type Palette BMP3:bmp/palette4.bmp
convert $src $alpha BMP:bmp/argb32-v5.bmp
convert $src -define bmp:subtype=RGB565 BMP:bmp/rgb565.bmp
convert $src BMP2:bmp/core.bmp
# The clipboard hands over the DIB without its 14-byte file header.
for f in bmp/*.bmp; do tail -c +15 "$f" > "dib/$(basename "$f" .bmp).dib"; done
# EXIF blocks saying "turned right" in both byte orders, alone and in the
# APP1 segment of a JPEG.
printf 'Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0' > exif/mm.exif
printf 'Exif\0\0II\x2a\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0' > exif/ii.exif
for order in mm ii; do
  { printf '\xff\xd8\xff\xe1\0\x22'; cat "exif/$order.exif"; tail -c +3 jpeg/rgb.jpg; } > "exif/$order.jpg"
done
# Settings and manifests in both record forms, with the value kinds they use.
cat > json/config.json <<'JSON'
{
  "output": {"defaultFormat": "png", "pngCompression": "default", "jpegQuality": 92, "dir": null},
  "ui": {"language": "zh-CN", "theme": "dark"},
  "lastEngine": "waifu2x", "recent": [1, 2.5, -3e-7, true, false, null, "\u00e9\ud83d\ude00"]
}
JSON
cat > json/manifest.json <<'JSON'
{"id":"realesrgan","name":"Real-ESRGAN","models":[{"id":"realesr-animevideov3","scales":[2,3,4],"preview":["a.png","C:\\x\\b.png"]},
 {"id":"x4","name":"x4","desc":"d","scales":[4],"defaultScale":4,"preview":"p.png","modelDir":"models"}],
 "cli":{"exe":"realesrgan-ncnn-vulkan","args":["-i","{input}","-o","{output}","-n","{model}","-s","{scale}","-m","{model_dir}","-f","{format}"],
 "modelFiles":["{model}-x{scale}.param","{model}.param"],"alpha":true},
 "params":[{"key":"tile","label":"Tile","type":"int","flag":"-t","default":0,"min":0,"max":4096,"omitDefault":true},
 {"key":"tta","label":"TTA","type":"bool","flag":"-x","default":false},
 {"key":"gpu","label":"GPU","type":"select","flag":"-g","default":"auto","options":[{"value":"auto","label":"Auto"},{"value":0.5,"label":"Half"}]}]}
JSON
printf '%s' '["e",[["m",[2]]],null,[]]' > json/list-form.json
