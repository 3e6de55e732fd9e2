// The photos of the ocean background, in display and rotation order. Written by
// tools/bg/render-photos.mjs together with the files the service serves under /bg/; do not edit.
export const OCEAN_PHOTOS = Object.freeze([
  {
    slug: 'open-sea', caption: 'Open sea at noon', author: 'Pelora Mail', site: 'AI-generated', url: '', licence: 'Ours',
    files: { '720': ['open-sea.8a53fef129.720.webp', 19802], '1280': ['open-sea.8ea22a69a8.1280.webp', 54582], '1920': ['open-sea.c8bee9f51f.1920.webp', 94962], '2560': ['open-sea.e6deb90b8b.2560.webp', 159366] },
  },
  {
    slug: 'shallows', caption: 'Turquoise shallows from above', author: 'Pelora Mail', site: 'AI-generated', url: '', licence: 'Ours',
    files: { '720': ['shallows.872038f8d8.720.webp', 8976], '1280': ['shallows.bc5d45d7cd.1280.webp', 16954], '1920': ['shallows.63d750f0be.1920.webp', 27554], '2560': ['shallows.fcae493dcf.2560.webp', 40016] },
  },
  {
    slug: 'reef-edge', caption: 'Reef edge from the air', author: 'Pelora Mail', site: 'AI-generated', url: '', licence: 'Ours',
    files: { '720': ['reef-edge.de5bdbabfa.720.webp', 7686], '1280': ['reef-edge.4d68c0ed80.1280.webp', 15358], '1920': ['reef-edge.36ac25aae1.1920.webp', 25866], '2560': ['reef-edge.e5375a5ac4.2560.webp', 38018] },
  },
  {
    slug: 'deep-blue', caption: 'Sunbeams in deep water', author: 'Pelora Mail', site: 'AI-generated', url: '', licence: 'Ours',
    files: { '720': ['deep-blue.ca5d5b0cde.720.webp', 6518], '1280': ['deep-blue.13c29f6572.1280.webp', 17640], '1920': ['deep-blue.0dfae89d44.1920.webp', 32950], '2560': ['deep-blue.cf23ad62c1.2560.webp', 52616] },
  },
  {
    slug: 'dusk-swell', caption: 'Swell at dusk', author: 'Pelora Mail', site: 'AI-generated', url: '', licence: 'Ours',
    files: { '720': ['dusk-swell.b7c932eb4b.720.webp', 18760], '1280': ['dusk-swell.a0c860c879.1280.webp', 51262], '1920': ['dusk-swell.a601f43ad9.1920.webp', 88968], '2560': ['dusk-swell.fa99b71752.2560.webp', 151988] },
  },
  {
    slug: 'surface-below', caption: 'The surface from below', author: 'Pelora Mail', site: 'AI-generated', url: '', licence: 'Ours',
    files: { '720': ['surface-below.935232500a.720.webp', 6188], '1280': ['surface-below.e09f622659.1280.webp', 12562], '1920': ['surface-below.c395436858.1920.webp', 21142], '2560': ['surface-below.d7efda3596.2560.webp', 31200] },
  },
].map((photo) => Object.freeze(photo)));
