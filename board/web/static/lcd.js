// The LCD at twice its size (the canvas is 320 x 240, scaled by CSS without smoothing), in the
// panel's 16 grey levels: level v is 255 - 17v, from white (0) to black (15).

export class Lcd {
  #canvas;
  #context;
  #image;
  framesDrawn = 0;

  constructor(canvas) {
    this.#canvas = canvas;
    this.#context = canvas.getContext('2d');
    this.#image = this.#context.createImageData(canvas.width, canvas.height);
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
    this.#canvas.toBlob((blob) => {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = name;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    }, 'image/png');
  }
}
