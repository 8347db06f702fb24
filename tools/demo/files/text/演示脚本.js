// 推送到 Gadget:演示脚本.js
mw.hook('wikipage.content').add(function () {
    console.log('演示脚本已加载');
});
