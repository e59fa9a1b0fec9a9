// Names the transform has to change when a let, const or var is turned into
// var: function declarations in inner blocks that share a name with it, and
// many generated names of one stem in one program.
let shadow = 'outer let';
{
    function shadow() { return 'inner function'; }
    console.log(typeof shadow, shadow());
}
console.log(shadow);

const twice = 2;
if (twice > 1) {
    function twice() { return 'block twice'; }
    console.log(twice());
}
console.log(twice);

function scoped() {
    var hoist = 'var';
    {
        function hoist() { return 'block hoist'; }
        console.log(hoist());
    }
    let inner = 1;
    for (let k = 0; k < 2; k++) {
        function inner() { return 'loop inner ' + k; }
        console.log(inner());
    }
    return [typeof hoist, inner];
}
console.log(scoped());

// Each class and arrow function below takes a fresh _proto / _this name.
class A0 { constructor() { this.v = 0; } get() { return () => this.v; } }
class A1 { constructor() { this.v = 1; } get() { return () => this.v; } }
class A2 { constructor() { this.v = 2; } get() { return () => this.v; } }
class A3 { constructor() { this.v = 3; } get() { return () => this.v; } }
class A4 { constructor() { this.v = 4; } get() { return () => this.v; } }
class A5 { constructor() { this.v = 5; } get() { return () => this.v; } }
class A6 { constructor() { this.v = 6; } get() { return () => this.v; } }
class A7 { constructor() { this.v = 7; } get() { return () => this.v; } }
class A8 { constructor() { this.v = 8; } get() { return () => this.v; } }
class A9 { constructor() { this.v = 9; } get() { return () => this.v; } }
class A10 { constructor() { this.v = 10; } get() { return () => this.v; } }
class A11 { constructor() { this.v = 11; } get() { return () => this.v; } }
class A12 { constructor() { this.v = 12; } get() { return () => this.v; } }
const all = [A0, A1, A2, A3, A4, A5, A6, A7, A8, A9, A10, A11, A12].map((C) => new C().get()());
console.log(all.join(' '));
