// A hybrid program whose island serves HTTP and asks compiled functions for each answer.
function price(json) {
  const order = JSON.parse(json);
  return order.qty * 3 + (order.express ? 10 : 0);
}
function banner() {
  return 'compiled banner';
}
console.log('compiled main');
