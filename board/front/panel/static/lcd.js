// The LCD in the panel's 16 grey levels (level v is 255 - 17v, from white (0) to black (15)):
// the canvas holds the 320 x 240 picture, and CSS scales it without smoothing, keeping 4:3,
// to 1x, 2x, 3x or to fit the room the layout leaves (see panel.css).

export const SCALES = ['fit', '1', '2', '3'];

export class Lcd {
  #canvas;
  #context;
  #image;
  #bezel;
  framesDrawn = 0;

  constructor(canvas, bezel) {
    this.#canvas = canvas;
    this.#bezel = bezel;
    this.#context = canvas.getContext('2d');
    this.#image = this.#context.createImageData(canvas.width, canvas.height);
  }

  get canvas() {
    return this.#canvas;
  }

  get scale() {
    return this.#bezel.dataset.scale;
  }

  setScale(scale) {
    this.#bezel.dataset.scale = SCALES.includes(scale) ? scale : 'fit';
  }

  draw(picture) {
    if (picture.width !== this.#canvas.width || picture.height !== this.#canvas.height) return;
    const rgba = this.#image.data;
    for (let i = 0; i < picture.levels.length; i++) {
      const grey = 255 - 17 * picture.levels[i];
      rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = grey;
      rgba[4 * i + 3] = 255;
    }
    this.#context.putImageData(this.#image, 0, 0);
    this.framesDrawn++;
  }

  // The grey level the canvas shows at (x, y).
  level(x, y) {
    const [grey] = this.#context.getImageData(x, y, 1, 1).data;
    return Math.round((255 - grey) / 17);
  }

  savePng(name) {
    saveCanvas(this.#canvas, name);
  }
}

// Offers a canvas's picture as a PNG download named `name`.
export function saveCanvas(canvas, name) {
  canvas.toBlob((blob) => saveBlob(blob, name), 'image/png');
}

export function saveBlob(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}
